#pragma once
// Ownership of libre objects. libre counts references by hand (mem_deref);
// these hold one reference, or one timer, and let it go when they do.
// Neither is thread-safe: libre objects live on the loop thread.

#include <cstdint>
#include <utility>

struct tmr;

namespace libre {

// Drops one reference to a libre object (mem_deref).
void release_object(void* object);

// One reference to a libre object. Allocators take the slot: a slot whose
// address libre keeps (a request clears it when it completes, a keep-alive
// when it lets go) must not move while libre may write to it.
template <class T>
class Ref {
public:
    Ref() = default;
    explicit Ref(T* object) : object_(object) {}
    ~Ref() { reset(); }
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
    Ref(Ref&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
    Ref& operator=(Ref&& other) noexcept {
        if (this != &other) reset(std::exchange(other.object_, nullptr));
        return *this;
    }

    T* get() const { return object_; }
    T& operator*() const { return *object_; }
    T* operator->() const { return object_; }
    explicit operator bool() const { return object_ != nullptr; }

    // Cleared before the reference goes, so that a destructor that reports
    // back finds nothing to free twice.
    void reset(T* object = nullptr) {
        if (T* old = std::exchange(object_, object)) release_object(old);
    }
    // libre let go of the object itself: forget it without a dereference.
    void forget() { object_ = nullptr; }
    T* release() { return std::exchange(object_, nullptr); }
    T** slot() { return &object_; }

private:
    T* object_ = nullptr;
};

// A libre timer (struct tmr), cancelled when it goes. It stays where it is
// made: libre links running timers into its list by address.
class Timer {
public:
    using Handler = void (*)(void* arg);

    Timer();
    ~Timer();
    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;

    void start(std::uint64_t delay_ms, Handler handler, void* arg);
    void cancel();
    bool running() const;
    // Milliseconds until it runs; 0 when it is not running.
    std::uint64_t remaining_ms() const;

private:
    struct tmr* timer();
    const struct tmr* timer() const;

    // Room for libre's struct tmr, which libre's headers must not be
    // included here to describe.
    alignas(8) unsigned char storage_[64];
};

}  // namespace libre
