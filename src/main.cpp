/*
 * Hands the embedded page assets and icons to app_main.
 */
#include "app/app_main.h"
#include "app/page_assets.h"

int main() {
    lumisong::app_main(
        lumisong::AppResources{lumisong::embedded_page_assets(), lumisong::embedded_app_icons()});
}
