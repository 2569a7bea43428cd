#pragma once

#include <string_view>

namespace corvanta {

// Whether the application's own server sent the main frame to `responding`: the main resource
// that answers there was first requested on the application's origin (`app_origin`, serialised),
// so every hop after it was the server's redirect. `main_resource` is the address the engine's
// main resource has now; when it is not the one answering, the engine's record is of another
// load and vouches for nothing.
[[nodiscard]] bool sent_by_app_server(std::string_view first_request,
                                      std::string_view main_resource, std::string_view responding,
                                      std::string_view app_origin);

} // namespace corvanta
