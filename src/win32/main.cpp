#include "win32/webview_shell.hpp"

int main() {
    return corvanta::win32::run_windows_host();
}
