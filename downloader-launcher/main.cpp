#include "DownloaderLauncher.h"

int main() {
    pavlune::openDownloader();
    return 0;
}
