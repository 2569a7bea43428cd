// Copies of a secret that the host leaves in freed memory. While a test watches, every block of
// the C++ heap that this program frees is searched for the secret, in each encoding the host
// holds text in (UTF-8, UTF-16, UTF-32, a JSON answer), just before it goes back to the allocator.
// The secret commands then run as the page calls them (dispatcher, argument decoding, the blocking
// pool) against the real keyring. Memory that C libraries allocate themselves (GLib, the keyring's
// client) is not the host's and is not seen; neither is the stack.
#include "commands/app_state.hpp"
#include "commands/dispatcher.hpp"
#include "commands/service_commands.hpp"
#include "config/context.hpp"
#include "core/runtime.hpp"
#include "core/text.hpp"
#include "core/wipe.hpp"
#include "offline/load_watch.hpp"
#include "platform/fake/fake_paths.hpp"
#include "platform/fake/fake_window.hpp"
#include "platform/linux/libsecret_store.hpp"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <future>
#include <gtest/gtest.h>
#include <malloc.h>
#include <new>
#include <vector>

namespace {

std::atomic<bool> g_watching{false};
std::atomic<int> g_freed_copies{0};
// The secret's bytes in each encoding; set only while nothing is watched.
std::string_view g_forms[4];

void inspect(void* block) noexcept {
    if (block == nullptr || !g_watching.load())
        return;
    const std::size_t size = malloc_usable_size(block);
    for (std::string_view form : g_forms)
        if (!form.empty() && memmem(block, size, form.data(), form.size()) != nullptr)
            g_freed_copies.fetch_add(1);
}

void* allocate(std::size_t size) {
    if (void* block = std::malloc(size == 0 ? 1 : size))
        return block;
    throw std::bad_alloc();
}

void* allocate_aligned(std::size_t size, std::align_val_t alignment) {
    const auto align = static_cast<std::size_t>(alignment);
    if (void* block = std::aligned_alloc(align, (size + align - 1) / align * align))
        return block;
    throw std::bad_alloc();
}

void release(void* block) noexcept {
    inspect(block);
    std::free(block);
}

} // namespace

void* operator new(std::size_t size) {
    return allocate(size);
}
void* operator new[](std::size_t size) {
    return allocate(size);
}
void* operator new(std::size_t size, std::align_val_t alignment) {
    return allocate_aligned(size, alignment);
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
    return allocate_aligned(size, alignment);
}
void operator delete(void* block) noexcept {
    release(block);
}
void operator delete[](void* block) noexcept {
    release(block);
}
void operator delete(void* block, std::size_t) noexcept {
    release(block);
}
void operator delete[](void* block, std::size_t) noexcept {
    release(block);
}
void operator delete(void* block, std::align_val_t) noexcept {
    release(block);
}
void operator delete[](void* block, std::align_val_t) noexcept {
    release(block);
}
void operator delete(void* block, std::size_t, std::align_val_t) noexcept {
    release(block);
}
void operator delete[](void* block, std::size_t, std::align_val_t) noexcept {
    release(block);
}

namespace corvanta {
namespace {

// A secret as the page spells it in its JSON, and the text that spelling stands for. A page
// that sends JSON.stringify of a plain PIN spells it as it is, so the request's own text holds
// the secret too, and so does every scratch copy of it that reading the request makes. The
// escaped spellings show that the text the request stands for (with a U+0000 and a character
// that the host's answer writes as it is) is not left behind either.
struct Secret {
    std::string json;
    std::string text;
};

const Secret kShort{R"(7\u0000Z\u00e9#41)", std::string("7\0Z\xc3\xa9#41", 8)};
const Secret kLong{std::string(120, 'k') + R"(\u0000\u00e9)" + std::string(60, 'Q'),
                   std::string(120, 'k') + std::string("\0\xc3\xa9", 3) + std::string(60, 'Q')};
// Plain ASCII: one that fits inside a string object, one that needs a buffer of its own.
const Secret kPlainShort{"Zq7#wX4", "Zq7#wX4"};
const Secret kPlainLong{"hunter2hunter2hunter2", "hunter2hunter2hunter2"};
const Secret kSecrets[] = {kShort, kLong, kPlainShort, kPlainLong};

// Watches for freed copies of one secret while it lives: its text in UTF-8, UTF-16 and UTF-32,
// and its spelling in a JSON answer.
class FreedCopiesWatch {
  public:
    explicit FreedCopiesWatch(const std::string& secret)
        : m_utf8(secret), m_utf32(utf8_scalars(secret)), m_answer(json_string(secret)) {
        for (char32_t c : m_utf32) {
            if (c > 0xffff) {
                m_utf16 += static_cast<char16_t>(0xd800 + ((c - 0x10000) >> 10));
                m_utf16 += static_cast<char16_t>(0xdc00 + ((c - 0x10000) & 0x3ff));
            } else {
                m_utf16 += static_cast<char16_t>(c);
            }
        }
        const std::string_view forms[] = {
            m_utf8,
            {reinterpret_cast<const char*>(m_utf16.data()), m_utf16.size() * 2},
            {reinterpret_cast<const char*>(m_utf32.data()), m_utf32.size() * 4},
            // Without its quotes: the bridge sends answers with a prefix of its own.
            std::string_view(m_answer).substr(1, m_answer.size() - 2)};
        // Each without its first byte: moving a short string zeroes only the first character
        // of the source, and what remains is a copy all the same.
        for (std::size_t i = 0; i < std::size(forms); ++i)
            g_forms[i] = forms[i].substr(1);
        g_freed_copies = 0;
        g_watching = true;
    }
    FreedCopiesWatch(const FreedCopiesWatch&) = delete;
    FreedCopiesWatch& operator=(const FreedCopiesWatch&) = delete;
    ~FreedCopiesWatch() { stop(); }

    // How many freed blocks held the secret.
    int stop() {
        g_watching = false;
        return g_freed_copies.load();
    }

  private:
    std::string m_utf8;
    std::u32string m_utf32;
    std::u16string m_utf16;
    std::string m_answer;
};

// The watch itself, so that a silent count can be trusted: it sees a secret left in a freed
// string, and a short one left behind by a move (as the standard library here moves them).
TEST(FreedCopiesWatch, SeesACopyLeftInFreedMemory) {
    for (const Secret& secret : {kShort, kLong}) {
        SCOPED_TRACE(secret.json);
        FreedCopiesWatch watch(secret.text);
        delete new std::string(secret.text);
        EXPECT_EQ(watch.stop(), 1);
    }
    FreedCopiesWatch watch(kShort.text);
    auto* source = new std::string(kShort.text);
    std::string moved = std::move(*source);
    wipe(moved);
    delete source;
    EXPECT_EQ(watch.stop(), 1) << "a short string's move leaves its characters in the source";
}

// The remedy: a secret copied into an allocated buffer moves by handing the buffer over.
TEST(FreedCopiesWatch, ASecretCopyMovesWithoutLeavingItsText) {
    FreedCopiesWatch watch(kShort.text);
    auto* source = new std::string(secret_copy(kShort.text));
    std::string moved = std::move(*source);
    delete source;
    wipe(moved);
    EXPECT_EQ(watch.stop(), 0);
}

class SecretCommands : public ::testing::Test {
  protected:
    // Dispatches the calls one after another, as the page makes them, then shuts the runtime
    // down, so that every block its threads held is freed before the watch ends. Answers the
    // settlements.
    std::vector<Settlement> run(const std::vector<std::pair<std::string, std::string>>& calls) {
        std::vector<Settlement> answers;
        answers.reserve(calls.size());
        {
            Runtime runtime(1);
            CommandEnv env{m_context, m_state, m_watch, m_paths, runtime, ""};
            Dispatcher dispatcher(service_command_table(), env);
            for (const auto& [command, payload] : calls) {
                std::promise<Settlement> settled;
                auto future = settled.get_future();
                dispatcher.dispatch(command, PayloadKind::Json, payload, m_window,
                                    [&settled](Settlement s) { settled.set_value(std::move(s)); });
                EXPECT_EQ(future.wait_for(std::chrono::seconds(20)), std::future_status::ready);
                answers.push_back(future.get());
            }
            runtime.shutdown();
        }
        return answers;
    }

    EmbeddedContext m_context = *materialize_embedded_context();
    FakePaths m_paths{std::nullopt};
    AppState m_state{"https://pos.example.test", nullptr,
                     std::make_shared<LibsecretStore>("ai.corvanta.client")};
    std::shared_ptr<LoadWatch> m_watch = std::make_shared<LoadWatch>();
    FakeWindow m_window;
};

TEST_F(SecretCommands, LeaveNoCopyOfTheSecretInFreedMemory) {
    for (const Secret& secret : kSecrets) {
        SCOPED_TRACE(secret.json);
        // The page's requests are the test's own copies, alive until the watch has ended.
        const std::vector<std::pair<std::string, std::string>> calls = {
            {"terminal_secret_set",
             R"({"key":"corvanta.terminal.pin","value":")" + secret.json + R"("})"},
            {"terminal_secret_get", R"({"key":"corvanta.terminal.pin"})"}};
        std::vector<Settlement> answers;
        int freed_copies = 0;
        {
            FreedCopiesWatch watch(secret.text);
            answers = run(calls);
            freed_copies = watch.stop();
        }
        ASSERT_EQ(answers.size(), 2u);
        EXPECT_EQ(answers[0].json, "null");
        EXPECT_EQ(answers[1].outcome, Settlement::Outcome::Resolve);
        EXPECT_EQ(answers[1].json, json_string(secret.text)) << "the value as it was set";
        EXPECT_EQ(freed_copies, 0);
    }
}

} // namespace
} // namespace corvanta
