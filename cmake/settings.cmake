set(LUMISONG_APP_ID "dev.ferncroft.lumisong" CACHE STRING "Application identifier (cache and data folder names)")
# Discord rich presence: the application registered at Discord for Lumisong
# (its 18-digit id), and optionally an image key uploaded to that application,
# shown for a track with a cover (the page's cover address carries the user's
# credentials and is never sent to Discord).
set(LUMISONG_DISCORD_APP_ID "100000000000000000" CACHE STRING "Discord application id for rich presence")
set(LUMISONG_DISCORD_COVER_ASSET "" CACHE STRING "Discord image key shown for a track with a cover; empty for none")

# Public lyrics services (scheme and host) and the project page named in the
# user agent of their requests.
set(LUMISONG_LRCLIB_BASE_URL "https://lrclib.net" CACHE STRING "LRCLIB lyrics service address")
set(LUMISONG_SECOND_LYRICS_BASE_URL "https://api.lyrics.ovh" CACHE STRING "Second lyrics service address")
set(LUMISONG_PROJECT_PAGE_URL "https://ferncroft.dev/lumisong" CACHE STRING "Project page address")
# The maker's web site and the support chat invitation, opened from the
# settings page's about row (with the project page, its "Website").
set(LUMISONG_MAKER_URL "https://ferncroft.dev" CACHE STRING "Maker's web site address")
set(LUMISONG_SUPPORT_URL "https://discord.gg/ferncroft" CACHE STRING "Support chat invitation address")
# The update service (https) and the public key its packages are signed with:
# the base64 text of a minisign public-key file. Without a key this build
# refuses every update. The private key never enters the repository.
set(LUMISONG_UPDATE_BASE_URL "https://updates.ferncroft.dev" CACHE STRING "Update service address")
set(LUMISONG_UPDATE_PUBLIC_KEY "" CACHE STRING "Update signing public key (base64 of the minisign .pub file)")
add_compile_definitions(
  LUMISONG_LRCLIB_BASE_URL="${LUMISONG_LRCLIB_BASE_URL}"
  LUMISONG_SECOND_LYRICS_BASE_URL="${LUMISONG_SECOND_LYRICS_BASE_URL}"
  LUMISONG_PROJECT_PAGE_URL="${LUMISONG_PROJECT_PAGE_URL}"
  LUMISONG_UPDATE_BASE_URL="${LUMISONG_UPDATE_BASE_URL}"
  LUMISONG_UPDATE_PUBLIC_KEY="${LUMISONG_UPDATE_PUBLIC_KEY}")
