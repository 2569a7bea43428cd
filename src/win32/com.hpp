#pragma once

// The few COM pieces the shell needs: an owning interface pointer, event handlers made from a
// function, and the engine's strings. (The SDK's own helpers do not build with this compiler.)

#include <windows.h>

#include <WebView2.h>
#include <atomic>
#include <functional>
#include <string>
#include <utility>

namespace corvanta::win32 {

// Owns one reference to an interface.
template <typename T> class ComPtr {
  public:
    ComPtr() = default;
    ComPtr(std::nullptr_t) {}
    ComPtr(const ComPtr& other) : m_ptr(other.m_ptr) {
        if (m_ptr)
            m_ptr->AddRef();
    }
    ComPtr(ComPtr&& other) noexcept : m_ptr(std::exchange(other.m_ptr, nullptr)) {}
    ComPtr& operator=(ComPtr other) noexcept {
        std::swap(m_ptr, other.m_ptr);
        return *this;
    }
    ~ComPtr() { reset(); }

    // Takes a reference the caller already holds.
    static ComPtr adopt(T* ptr) {
        ComPtr owned;
        owned.m_ptr = ptr;
        return owned;
    }
    // Takes a reference of its own.
    static ComPtr retain(T* ptr) {
        if (ptr)
            ptr->AddRef();
        return adopt(ptr);
    }

    void reset() {
        if (m_ptr)
            std::exchange(m_ptr, nullptr)->Release();
    }
    // For an out-parameter: what was held is let go first.
    T** put() {
        reset();
        return &m_ptr;
    }
    [[nodiscard]] T* get() const { return m_ptr; }
    T* operator->() const { return m_ptr; }
    explicit operator bool() const { return m_ptr != nullptr; }

    // The same object through another of its interfaces, or null.
    template <typename U> [[nodiscard]] ComPtr<U> as(const IID& iid) const {
        ComPtr<U> other;
        if (m_ptr)
            m_ptr->QueryInterface(iid, reinterpret_cast<void**>(other.put()));
        return other;
    }

  private:
    T* m_ptr = nullptr;
};

namespace detail {
template <typename Method> struct InvokeOf;
template <typename Interface, typename... Args>
struct InvokeOf<HRESULT (STDMETHODCALLTYPE Interface::*)(Args...)> {
    using Function = std::function<HRESULT(Args...)>;
    class Handler final : public Interface {
      public:
        Handler(const IID& iid, Function function) : m_iid(iid), m_function(std::move(function)) {}
        HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
            if (!out)
                return E_POINTER;
            if (IsEqualIID(riid, m_iid) || IsEqualIID(riid, IID_IUnknown)) {
                *out = static_cast<Interface*>(this);
                AddRef();
                return S_OK;
            }
            *out = nullptr;
            return E_NOINTERFACE;
        }
        ULONG STDMETHODCALLTYPE AddRef() override { return ++m_references; }
        ULONG STDMETHODCALLTYPE Release() override {
            const ULONG left = --m_references;
            if (left == 0)
                delete this;
            return left;
        }
        HRESULT STDMETHODCALLTYPE Invoke(Args... args) override { return m_function(args...); }

      private:
        const IID& m_iid;
        Function m_function;
        std::atomic<ULONG> m_references{1};
    };
};
} // namespace detail

// An event or completion handler of the engine's interface `Interface` (its IID given) that
// calls `function` with the arguments of its Invoke. What the function throws must not reach
// the engine: the callers wrap their work.
template <typename Interface, typename Function>
ComPtr<Interface> make_handler(const IID& iid, Function&& function) {
    using Invoke = detail::InvokeOf<decltype(&Interface::Invoke)>;
    return ComPtr<Interface>::adopt(new typename Invoke::Handler(
        iid, typename Invoke::Function(std::forward<Function>(function))));
}

// A string the engine allocated for the caller, freed with CoTaskMemFree.
class CoString {
  public:
    CoString() = default;
    CoString(const CoString&) = delete;
    CoString& operator=(const CoString&) = delete;
    ~CoString() { CoTaskMemFree(m_text); }
    LPWSTR* put() {
        CoTaskMemFree(std::exchange(m_text, nullptr));
        return &m_text;
    }
    [[nodiscard]] std::wstring_view view() const { return m_text ? m_text : L""; }

  private:
    LPWSTR m_text = nullptr;
};

} // namespace corvanta::win32
