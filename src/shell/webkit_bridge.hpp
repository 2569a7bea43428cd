#pragma once

typedef struct _WebKitUserContentManager WebKitUserContentManager;

namespace corvanta {

class Bridge;

// The WebKit side of the bridge. A relay script in a private script world, which page scripts
// cannot reach, puts the page's origin as that world reads it in front of the call and posts it
// to the native handler as one text; the answer goes back as the handler's reply.
//
// Adds the page API and the relay as top-frame document-start scripts and registers the
// handler, on the UI thread. The bridge must outlive the webview.
void install_webkit_bridge(Bridge& bridge, WebKitUserContentManager* manager);

// Test builds only: a bare script-message handler in the page's world that answers every
// message with itself, the floor the engine allows for a round trip. Benchmarks compare the
// bridge against it.
void install_baseline_echo(WebKitUserContentManager* manager);

// The name of the private script world that holds the relay.
inline constexpr const char* kBridgeWorld = "corvanta-bridge";

} // namespace corvanta
