/*
 * Sends addresses out to the desktop. One half launches a URI through GIO on a detached thread;
 * the other is a page script that catches new-window clicks and passes their address to the
 * bridge.
 */
#include "shell/opener.hpp"

#include "core/fatal.hpp"

#include <gio/gio.h>
#include <system_error>
#include <thread>

namespace corvanta {

void open_with_system_handler(const std::string& uri) {
    try {
        // The lambda holds its own copy of the string, since the detached thread can outlive the
        // caller's reference.
        std::thread([uri] {
            GError* error = nullptr;
            if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error))
                g_error_free(error);
        }).detach();
    } catch (const std::system_error&) {
        stop_host("failed to spawn thread");
    }
}

// The href is resolved against the document's base first, so a relative link is judged by its full
// scheme; schemes outside the list keep their normal click.
const char* const kLinkClickScript = R"js((() => {
  const external = ['http:', 'https:', 'mailto:', 'tel:'];
  document.addEventListener('click', (event) => {
    if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) return;
    const start = event.target instanceof Element ? event.target : null;
    const anchor = start && start.closest('a[href], area[href]');
    if (!anchor) return;
    if (anchor.target !== '_blank' && !event.ctrlKey && !event.shiftKey) return;
    let url;
    try {
      url = new URL(anchor.getAttribute('href'), document.baseURI);
    } catch (_) {
      return;
    }
    if (!external.includes(url.protocol)) return;
    event.preventDefault();
    const bridge = window.__CORVANTA__;
    if (bridge && typeof bridge.invoke === 'function')
      bridge.invoke('shell.opener.open_url', { url: url.href }).catch(() => {});
  });
})();)js";

} // namespace corvanta
