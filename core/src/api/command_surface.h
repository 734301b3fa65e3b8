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
#include <vector>

#include "api/arg_decoding.h"
#include "api/codec.h"
#include "common/app_handle.h"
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
    // The label of the window the call came from; empty outside windows.
    std::string window;
    // The page's transports take file bytes as base64 text (FileBytes).
    bool bytes_as_base64 = false;
};

// Sync: runs and answers on the caller's thread. Async: runs and answers on
// a worker. Deferred: runs on the caller's thread and answers later through
// the Responder it takes (a dialog the user has yet to close).
enum class CommandKind { Sync, Async, Deferred };

const char* kind_name(CommandKind kind);

// What the description of the surface says of one command: its argument
// keys with their types in decoding order, and the type of its result, as
// TypeScript names them.
struct ArgSpec {
    std::string key;
    std::string type;
    bool optional = false;
};

struct CommandSpec {
    std::string name;
    CommandKind kind = CommandKind::Sync;
    std::vector<ArgSpec> args;
    std::string result;
};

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

// A deferred body takes its Responder right after the context.
template <class Tuple>
struct DropResponder {
    using Args = Tuple;
    static constexpr bool takes_responder = false;
};
template <class... Rest>
struct DropResponder<std::tuple<Responder, Rest...>> {
    using Args = std::tuple<Rest...>;
    static constexpr bool takes_responder = true;
};

template <class Body>
using ContextFree = typename DropContext<typename BodyTraits<Body>::Params>::Args;
template <class Body>
using BodyArgs = typename DropResponder<ContextFree<Body>>::Args;
template <class Body>
inline constexpr bool takes_responder = DropResponder<ContextFree<Body>>::takes_responder;

template <class T>
concept HasCodec = requires { Codec<T>::ts_type(); };

// Every argument and result has a codec, so the description names them all.
template <class T>
std::string ts_type_of() {
    static_assert(HasCodec<T>, "a command's arguments and results need a codec (api/codec.h, api/records.h)");
    return Codec<T>::ts_type();
}

template <class T>
ArgSpec arg_spec(const char* key) {
    if constexpr (IsOptional<T>::value) return ArgSpec{key, ts_type_of<typename T::value_type>(), true};
    else return ArgSpec{key, ts_type_of<T>(), false};
}

template <class R>
struct ResultType;
template <>
struct ResultType<orl::Status> {
    static std::string name() { return "null"; }
};
template <class T>
struct ResultType<orl::Result<T>> {
    static std::string name() { return ts_type_of<T>(); }
};

template <class Tuple>
struct ArgSpecs;
template <class... A>
struct ArgSpecs<std::tuple<A...>> {
    static std::vector<ArgSpec> make(const std::array<const char*, sizeof...(A)>& keys) {
        std::vector<ArgSpec> out;
        std::size_t i = 0;
        (out.push_back(arg_spec<A>(keys[i++])), ...);
        return out;
    }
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

    // Deferred bodies: the answer goes through `respond`, now (a decoding
    // failure) or whenever the body calls it.
    static void run_deferred(Body& body, const CommandContext& ctx, const std::string& name, const ArgBody& args,
                             const std::array<const char*, sizeof...(A)>& keys, Responder respond) {
        ArgReader reader(name, args);
        auto decoded = decode_args<A...>(reader, keys, std::index_sequence_for<A...>{});
        if (!decoded) return respond(Answer{false, OJson(decoded.message())});
        std::apply([&](auto&&... a) { body(ctx, std::move(respond), std::move(a)...); }, std::move(*decoded));
    }
};

}  // namespace detail

class CommandSurface {
public:
    using Handler = std::function<Answer(const CommandContext&, const std::string& name, const ArgBody&)>;
    using DeferredHandler =
        std::function<void(const CommandContext&, const std::string& name, const ArgBody&, Responder)>;

    // Gives a registered command the result type that its body cannot
    // state itself (a free JSON object).
    class Registration {
    public:
        explicit Registration(CommandSpec& spec) : spec_(spec) {}
        Registration& returns(std::string ts_type) {
            spec_.result = std::move(ts_type);
            return *this;
        }

    private:
        CommandSpec& spec_;
    };

    explicit CommandSurface(orl::WorkerPool* pool = nullptr) : pool_(pool) {}

    // Registers a command whose body takes (optionally a CommandContext,
    // then) one decoded value per key, in decoding order. A Deferred body
    // takes a CommandContext, then its Responder, then its values.
    template <class Body>
    Registration add(std::string name, CommandKind kind,
                     std::array<const char*, std::tuple_size_v<detail::BodyArgs<Body>>> keys, Body body) {
        using Args = detail::BodyArgs<Body>;
        Entry entry;
        entry.kind = kind;
        if constexpr (detail::takes_responder<Body>) {
            entry.deferred = [body = std::move(body), keys](const CommandContext& ctx, const std::string& n,
                                                            const ArgBody& args, Responder respond) mutable {
                detail::Binder<Body, Args>::run_deferred(body, ctx, n, args, keys, std::move(respond));
            };
        } else {
            entry.handler = [body = std::move(body), keys](const CommandContext& ctx, const std::string& n,
                                                           const ArgBody& args) mutable {
                return detail::Binder<Body, Args>::run(body, ctx, n, args, keys);
            };
        }
        entry.spec = CommandSpec{name, kind, detail::ArgSpecs<Args>::make(keys), result_name<Body>()};
        Entry& slot = commands_[std::move(name)] = std::move(entry);
        return Registration(slot.spec);
    }

    template <class Body>
    Registration add_sync(std::string name, std::array<const char*, std::tuple_size_v<detail::BodyArgs<Body>>> keys,
                          Body body) {
        return add(std::move(name), CommandKind::Sync, keys, std::move(body));
    }

    template <class Body>
    Registration add_async(std::string name, std::array<const char*, std::tuple_size_v<detail::BodyArgs<Body>>> keys,
                           Body body) {
        return add(std::move(name), CommandKind::Async, keys, std::move(body));
    }

    template <class Body>
    Registration add_deferred(std::string name,
                              std::array<const char*, std::tuple_size_v<detail::BodyArgs<Body>>> keys, Body body) {
        return add(std::move(name), CommandKind::Deferred, keys, std::move(body));
    }

    bool has(const std::string& name) const { return commands_.count(name) != 0; }

    // False for an unknown name: the invocation is left unanswered and the
    // caller rejects it with not_found_text(). Synchronous commands answer
    // before this returns; asynchronous ones answer from a worker thread,
    // deferred ones whenever their body answers.
    bool dispatch(const CommandContext& ctx, Invocation invocation, Responder respond) const;

    static std::string not_found_text(const std::string& name);

    // Every registered command, by name.
    std::vector<CommandSpec> specs() const;

private:
    template <class Body>
    static std::string result_name() {
        if constexpr (detail::takes_responder<Body>) return "unknown";
        else return detail::ResultType<typename detail::BodyTraits<Body>::Return>::name();
    }

    struct Entry {
        CommandKind kind = CommandKind::Sync;
        Handler handler;
        DeferredHandler deferred;
        CommandSpec spec;
    };
    std::unordered_map<std::string, Entry> commands_;
    orl::WorkerPool* pool_;
};

}  // namespace api
