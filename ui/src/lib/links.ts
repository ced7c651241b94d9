// The three addresses the page may open in the system browser; they are
// settings of the build (cmake/settings.cmake), handed to the page build as
// VITE_LUMISONG_* environment variables.

const env = import.meta.env as Record<string, string | undefined>;

export const LINKS = {
  maker: env.VITE_LUMISONG_MAKER_URL || "https://ferncroft.dev",
  website: env.VITE_LUMISONG_PROJECT_PAGE_URL || "https://ferncroft.dev/lumisong",
  support: env.VITE_LUMISONG_SUPPORT_URL || "https://discord.gg/ferncroft",
} as const;
