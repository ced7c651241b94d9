set(LUMISONG_APP_ID "dev.ferncroft.lumisong" CACHE STRING "Application identifier (cache and data folder names)")
