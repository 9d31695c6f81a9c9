#pragma once

namespace rtmp {

// A visitor made of lambdas, one per alternative, for std::visit over SessionEvent:
// std::visit(Overloaded {[](const PlayRequest&) { … }, [](const auto&) {}}, event).
template<class... Fs> struct Overloaded : Fs... {
    using Fs::operator()...;
};
template<class... Fs> Overloaded(Fs...) -> Overloaded<Fs...>;

} // namespace rtmp
