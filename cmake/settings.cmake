set(LUMISONG_APP_ID "dev.ferncroft.lumisong" CACHE STRING "Application identifier (cache and data folder names)")
# Discord rich presence: the application registered at Discord for Lumisong
# (its 18-digit id), and optionally an image key uploaded to that application,
# shown for a track with a cover (the page's cover address carries the user's
# credentials and is never sent to Discord).
set(LUMISONG_DISCORD_APP_ID "100000000000000000" CACHE STRING "Discord application id for rich presence")
set(LUMISONG_DISCORD_COVER_ASSET "" CACHE STRING "Discord image key shown for a track with a cover; empty for none")
