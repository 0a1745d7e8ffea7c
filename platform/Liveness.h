// A token an object holds for as long as it lives. Work that crosses an asynchronous hop (a
// delayed call, background work, a completion) carries the object's `this` together with a weak
// reference to the token, and does nothing once the object is gone:
//
//   dispatch::after(2.0, liveness_.guard([this] { retry(); }));
//
// The check is sound when the guarded work runs on the thread that destroys the object (the main
// thread for the program's main-thread objects); work that runs elsewhere must not touch `this`
// before it hops back there.
#pragma once

#include <memory>
#include <utility>

class Liveness {
  public:
    using Token = std::weak_ptr<const int>;

    Liveness() = default;
    // A copy belongs to another object: it gets a token of its own.
    Liveness(const Liveness&) : Liveness() {}
    Liveness& operator=(const Liveness&) { return *this; }

    Token token() const { return alive_; }

    // Ends the owner's life early: every token expires now and guarded work no longer runs. For
    // a destructor whose first steps (closing sockets, stopping work) could call back into it.
    void revoke() { alive_.reset(); }

    // `fn` wrapped so that it runs only while the owner lives.
    template <typename Fn>
    auto guard(Fn fn) const {
        return [token = token(), fn = std::move(fn)](auto&&... args) mutable {
            if (token.expired()) return;
            fn(std::forward<decltype(args)>(args)...);
        };
    }

  private:
    std::shared_ptr<const int> alive_ = std::make_shared<const int>(0);
};
