#pragma once
// The command surface: every command the user interface invokes arrives
// here by name, has its arguments decoded by the kinds its body declares,
// runs, and is answered exactly once with its JSON result or one error text.
// Each subsystem registers its own commands (commands/registry.cpp).

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <utility>

#include "common/app_handle.h"
#include "api/arg_decoding.h"
#include "common/worker_pool.h"

namespace api {

struct Invocation {
    std::string name;
    ArgBody body;
};

// A resolution (ok, with the result) or a rejection (with the error text).
struct Answer {
    bool ok = true;
    OJson value;
};

using Responder = std::function<void(Answer)>;

// What a command body may take besides its decoded arguments.
struct CommandContext {
    orl::AppHandlePtr app;
};

enum class CommandKind { Sync, Async };

namespace detail {

template <class T>
struct BodyTraits : BodyTraits<decltype(&T::operator())> {};
template <class C, class R, class... A>
struct BodyTraits<R (C::*)(A...) const> {
    using Return = R;
    using Params = std::tuple<std::decay_t<A>...>;
};
template <class C, class R, class... A>
struct BodyTraits<R (C::*)(A...)> : BodyTraits<R (C::*)(A...) const> {};
template <class R, class... A>
struct BodyTraits<R (*)(A...)> {
    using Return = R;
    using Params = std::tuple<std::decay_t<A>...>;
};

template <class Tuple>
struct DropContext {
    using Args = Tuple;
    static constexpr bool takes_context = false;
};
template <class... Rest>
struct DropContext<std::tuple<CommandContext, Rest...>> {
    using Args = std::tuple<Rest...>;
    static constexpr bool takes_context = true;
};

// A result is written by the codec of its kind; OJson passes through.
template <class T>
Answer to_answer(orl::Result<T>&& result) {
    if (!result) return Answer{false, OJson(result.message())};
    return Answer{true, Codec<T>::encode(*result)};
}
inline Answer to_answer(orl::Status&& status) {
    if (!status) return Answer{false, OJson(status.message())};
    return Answer{true, OJson(nullptr)};
}

// Decodes the arguments in key order; the first failure stops decoding.
template <class... A, std::size_t... I>
orl::Result<std::tuple<A...>> decode_args(const ArgReader& reader, const std::array<const char*, sizeof...(A)>& keys,
                                          std::index_sequence<I...>) {
    std::tuple<std::optional<A>...> slots;
    std::optional<orl::Error> failure;
    [[maybe_unused]] auto step = [&](auto index) {
        constexpr std::size_t i = decltype(index)::value;
        using T = std::tuple_element_t<i, std::tuple<A...>>;
        auto decoded = ArgDecoder<T>::decode(reader, keys[i]);
        if (!decoded) {
            failure = decoded.error();
            return false;
        }
        std::get<i>(slots).emplace(std::move(*decoded));
        return true;
    };
    [[maybe_unused]] const bool all_decoded = (true && ... && step(std::integral_constant<std::size_t, I>{}));
    if (failure) return *failure;
    return std::tuple<A...>(std::move(*std::get<I>(slots))...);
}

template <class Body, class ArgsTuple>
struct Binder;
template <class Body, class... A>
struct Binder<Body, std::tuple<A...>> {
    static Answer run(Body& body, const CommandContext& ctx, const std::string& name,
                      const ArgBody& args, const std::array<const char*, sizeof...(A)>& keys) {
        ArgReader reader(name, args);
        auto decoded = decode_args<A...>(reader, keys, std::index_sequence_for<A...>{});
        if (!decoded) return Answer{false, OJson(decoded.message())};
        if constexpr (DropContext<typename BodyTraits<Body>::Params>::takes_context) {
            return std::apply([&](auto&&... a) { return to_answer(body(ctx, std::move(a)...)); },
                              std::move(*decoded));
        } else {
            return std::apply([&](auto&&... a) { return to_answer(body(std::move(a)...)); }, std::move(*decoded));
        }
    }
};

}  // namespace detail

class CommandSurface {
public:
    using Handler = std::function<Answer(const CommandContext&, const std::string& name, const ArgBody&)>;

    explicit CommandSurface(orl::WorkerPool* pool = nullptr) : pool_(pool) {}

    // Registers a command whose body takes (optionally a CommandContext,
    // then) one decoded value per key, in decoding order.
    template <class Body>
    void add(std::string name, CommandKind kind,
             std::array<const char*,
                        std::tuple_size_v<typename detail::DropContext<
                            typename detail::BodyTraits<Body>::Params>::Args>> keys,
             Body body) {
        using Args = typename detail::DropContext<typename detail::BodyTraits<Body>::Params>::Args;
        Handler handler = [body = std::move(body), keys](const CommandContext& ctx, const std::string& n,
                                                         const ArgBody& args) mutable {
            return detail::Binder<Body, Args>::run(body, ctx, n, args, keys);
        };
        commands_[std::move(name)] = Entry{kind, std::move(handler)};
    }

    template <class Body>
    void add_sync(std::string name,
                  std::array<const char*,
                             std::tuple_size_v<typename detail::DropContext<
                                 typename detail::BodyTraits<Body>::Params>::Args>> keys,
                  Body body) {
        add(std::move(name), CommandKind::Sync, keys, std::move(body));
    }

    template <class Body>
    void add_async(std::string name,
                   std::array<const char*,
                              std::tuple_size_v<typename detail::DropContext<
                                  typename detail::BodyTraits<Body>::Params>::Args>> keys,
                   Body body) {
        add(std::move(name), CommandKind::Async, keys, std::move(body));
    }

    bool has(const std::string& name) const { return commands_.count(name) != 0; }

    // False for an unknown name: the invocation is left unanswered and the
    // caller rejects it with not_found_text(). Synchronous commands answer
    // before this returns; asynchronous ones answer from a worker thread.
    bool dispatch(const CommandContext& ctx, Invocation invocation, Responder respond) const;

    static std::string not_found_text(const std::string& name);

private:
    struct Entry {
        CommandKind kind;
        Handler handler;
    };
    std::unordered_map<std::string, Entry> commands_;
    orl::WorkerPool* pool_;
};

}  // namespace api
