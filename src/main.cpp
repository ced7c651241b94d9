#include <cstdio>

int main() {
    std::fputs("lumisong: the window is not built yet\n", stderr);
    return 0;
}
