/*
 * Checks how listeners are attached, called and removed, including a listener that changes or
 * destroys its dispatcher in the middle of a dispatch. Handlers write to a shared string list, so
 * one comparison shows who ran and in what order. Listeners come in two forms: an object with a
 * member function, found again by that same pair, and a plain function, removed by the id that
 * addListener returns.
 */
#include "display/EventDispatcher.h"

#include "display/PointerEvent.h"

#include <QStringList>

#include <gtest/gtest.h>

#include <memory>

namespace {

using display::Event;
using display::EventDispatcher;

// Holds a borrowed log, which must outlive it. The two handlers write different text, so the log
// also tells which of them was called.
struct Listener {
    QStringList* log;
    QString name;
    void onEvent(Event& e) { *log << name + u':' + e.type(); }
    void onPointer(display::PointerEvent& e) { *log << name + QStringLiteral(":pointer:") + e.type(); }
};

TEST(EventDispatcher, SameHandlerTwiceAttachesOnceAndRemovalIsExact)
{
    QStringList log;
    Listener a {&log, "a"}, b {&log, "b"};
    EventDispatcher source;
    source.addEventListener("ping", &a, &Listener::onEvent);
    // Type, object and method together identify a listener. This repeats all three and adds
    // nothing; the next two calls differ in object or in type and do count.
    source.addEventListener("ping", &a, &Listener::onEvent);
    source.addEventListener("ping", &b, &Listener::onEvent);
    source.addEventListener("pong", &a, &Listener::onEvent);
    Event ping("ping");
    source.dispatchEvent(ping);
    EXPECT_EQ(log, QStringList({"a:ping", "b:ping"}));

    // One removal is enough after the double attach, and it leaves b on "ping" and a on "pong"
    // alone.
    source.removeEventListener("ping", &a, &Listener::onEvent);
    EXPECT_FALSE(source.hasEventListener("ping", &a, &Listener::onEvent));
    EXPECT_TRUE(source.hasEventListener("pong", &a, &Listener::onEvent));
    log.clear();
    source.dispatchEvent(ping);
    EXPECT_EQ(log, QStringList({"b:ping"}));
    // Dispatching sets the target, and the same event object can be sent more than once.
    EXPECT_EQ(ping.target(), &source);
}

TEST(EventDispatcher, ChangesDuringDispatch)
{
    QStringList log;
    EventDispatcher source;
    Listener late {&log, "late"};
    Listener added {&log, "added"};
    // The first listener removes a later one and adds another: the removed one does not run, the added
    // one waits for the next event.
    source.addListener("go", [&](Event&) {
        log << "first";
        source.removeEventListener("go", &late, &Listener::onEvent);
        source.addEventListener("go", &added, &Listener::onEvent);
    });
    source.addEventListener("go", &late, &Listener::onEvent);
    Event go("go");
    source.dispatchEvent(go);
    EXPECT_EQ(log, QStringList({"first"}));
    log.clear();
    // The lambda makes both its calls again: late is already gone and added is already attached,
    // so neither changes anything and "added:go" appears once.
    source.dispatchEvent(go);
    EXPECT_EQ(log, QStringList({"first", "added:go"}));
}

TEST(EventDispatcher, ListenerMayDestroyTheDispatcher)
{
    QStringList log;
    auto source = std::make_unique<EventDispatcher>();
    source->addListener("error", [&](Event&) {
        log << "dispose";
        // Destroys the dispatcher while its dispatchEvent is still on the stack. The log entry is
        // written first because the closure may go with it. Afterwards dispatchEvent must neither
        // touch its own members nor call the second listener.
        source.reset();
    });
    source->addListener("error", [&](Event&) { log << "after"; });
    Event error("error");
    source->dispatchEvent(error);
    EXPECT_EQ(log, QStringList({"dispose"}));
    EXPECT_EQ(source, nullptr);
}

TEST(EventDispatcher, HandlersOfAnotherEventKindAreSkipped)
{
    QStringList log;
    Listener a {&log, "a"};
    EventDispatcher source;
    source.addEventListener("click", &a, &Listener::onPointer);
    Event plain("click");
    // Both events carry the type "click", but onPointer takes a PointerEvent. The class of the
    // event object decides, so this plain Event passes the handler by instead of being cast.
    source.dispatchEvent(plain);
    display::PointerEvent pointer("click", {}, display::PointerEvent::Button::Up);
    source.dispatchEvent(pointer);
    EXPECT_EQ(log, QStringList({"a:pointer:click"}));
}

TEST(EventDispatcher, RemoveListenersOfAnObjectAndFunctionIds)
{
    QStringList log;
    Listener a {&log, "a"};
    EventDispatcher source;
    source.addEventListener("x", &a, &Listener::onEvent);
    source.addEventListener("y", &a, &Listener::onEvent);
    const auto id = source.addListener("x", [&](Event&) { log << "fn"; });
    // Takes a off both "x" and "y" in one call. The lambda belongs to no object and stays until
    // its id is removed.
    source.removeListenersOf(&a);
    EXPECT_FALSE(source.hasEventListener("y"));
    Event x("x");
    source.dispatchEvent(x);
    source.removeListener(id);
    // The second dispatch finds no listener left, so "fn" is in the log once.
    source.dispatchEvent(x);
    EXPECT_EQ(log, QStringList({"fn"}));
}

} // namespace
