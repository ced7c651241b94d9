#include "lib/app_main.h"
#include "lib/page_assets.h"

int main() {
    lumisong::app_main(
        lumisong::AppResources{lumisong::embedded_page_assets(), lumisong::embedded_app_icons()});
}
