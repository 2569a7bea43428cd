// A start of "the program" for the single-instance tests: it claims the instance in a folder
// exactly as the host does, and says what came of it on its standard output.
//
//   instance_probe [--go-on-stdin] [--serve-after-ms N] [--read-limit-ms N]
//                  [--hand-over-limit-ms N] FOLDER [ARGUMENT...]
//   instance_probe [--go-on-stdin] [--serve-after-ms N] --identifier ID [ARGUMENT...]
//
// With --identifier it claims exactly as the host's own start does (claim_instance): in the
// user's runtime folder, found whatever its environment, with the host's limits.
// The request it hands over is its own command line from ARGUMENT on, after its program path.
// First line: "running", "handed-over", or "error" / "error-running" (another instance runs)
// with the message. The running one then prints "request <cwd> <argument>|<argument>..." for
// each later start it takes, until SIGTERM. --go-on-stdin waits for standard input to close
// before claiming, so that a test can let many starts go at the same moment; --serve-after-ms
// makes the running one take requests only that long after claiming, as a host still setting
// up its window would.
#include "platform/linux/unix_instance.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <glib-unix.h>
#include <glib.h>
#include <string>
#include <unistd.h>

namespace {

void say(const std::string& line) {
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
    corvanta::UnixInstanceOptions options;
    bool go_on_stdin = false;
    int serve_after_ms = 0;
    std::string identifier;
    int index = 1;
    for (; index < argc && std::strncmp(argv[index], "--", 2) == 0; ++index) {
        const std::string flag = argv[index];
        if (flag == "--go-on-stdin") {
            go_on_stdin = true;
            continue;
        }
        if (index + 1 >= argc)
            return 2;
        if (flag == "--identifier") {
            identifier = argv[++index];
            continue;
        }
        const int value = std::atoi(argv[++index]);
        if (flag == "--serve-after-ms")
            serve_after_ms = value;
        else if (flag == "--read-limit-ms")
            options.read_limit = std::chrono::milliseconds(value);
        else if (flag == "--hand-over-limit-ms")
            options.hand_over_limit = std::chrono::milliseconds(value);
        else
            return 2;
    }
    if (identifier.empty()) {
        if (index >= argc)
            return 2;
        options.folder = argv[index++];
    }
    if (go_on_stdin) {
        char ignored;
        while (::read(STDIN_FILENO, &ignored, 1) > 0) {
        }
    }

    corvanta::StartRequest request;
    request.arguments.emplace_back(argv[0]);
    request.arguments.insert(request.arguments.end(), argv + index, argv + argc);
    char cwd[4096] = {};
    request.cwd = ::getcwd(cwd, sizeof cwd) ? cwd : "";

    auto claim = identifier.empty() ? corvanta::claim_unix_instance(options, request)
                                    : corvanta::claim_instance(identifier, request);
    if (!claim) {
        say((claim.error().other_running ? "error-running " : "error ") + claim.error().message);
        return 1;
    }
    if (!claim->running) {
        say("handed-over");
        return 0;
    }
    // The handler is in place before the test hears "running": its SIGTERM may follow at once.
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    g_unix_signal_add(
        SIGTERM,
        [](gpointer data) -> gboolean {
            g_main_loop_quit(static_cast<GMainLoop*>(data));
            return G_SOURCE_REMOVE;
        },
        loop);
    say("running");
    auto serve = [&claim] {
        claim->running->serve([](corvanta::StartRequest taken) {
            std::string line = "request " + taken.cwd + " ";
            for (std::size_t i = 1; i < taken.arguments.size(); ++i)
                line += (i > 1 ? "|" : "") + taken.arguments[i];
            say(line);
        });
    };
    if (serve_after_ms > 0)
        ::usleep(static_cast<useconds_t>(serve_after_ms) * 1000);
    serve();
    g_main_loop_run(loop);
    claim->running.reset();
    g_main_loop_unref(loop);
    return 0;
}
