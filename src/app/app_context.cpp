#include "app/app_context.h"

namespace lumisong {

namespace {

// Scripts and frames only from the app itself; images also from the `art`
// scheme and from the server's artist pictures, which may live on any http
// or https host. Styles may be inline (components set them), scripts never.
constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
    "img-src 'self' art: http: https: data: blob:; font-src 'self' data:; connect-src 'self'; "
    "media-src 'none'; object-src 'none'; frame-src 'none'; child-src 'none'; worker-src 'self'; "
    "base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

} // namespace

Result<AppContext> app_context(const AppResources& resources) {
    if (!find_embedded_file(resources.page, "/index.html"))
        return fail("the embedded page has no /index.html");
    const EmbeddedFile* default_icon = find_embedded_file(resources.icons, "32x32.png");
    if (!default_icon)
        return fail("the embedded icons have no 32x32.png");

    AppContext context;
    context.product_name = "Lumisong";
    context.version = LUMISONG_VERSION;
    context.identifier = LUMISONG_APP_ID;
    context.description = "Lumisong - a fast, beautiful Navidrome music client";
    context.authors = "Ferncroft";
    context.app_scheme = "lumisong";
    context.content_security_policy = std::string(kContentSecurityPolicy);
    context.window.title = context.product_name;
    context.window.width = 1280;
    context.window.height = 800;
    context.window.min_width = 960;
    context.window.min_height = 600;
    context.window.decorated = false;
    for (const auto& icon : resources.icons)
        context.window.icon_pngs.push_back(icon.bytes);
    context.page = resources.page;
    context.default_icon_png = default_icon->bytes;
    return context;
}

} // namespace lumisong
