#pragma once

#include <QString>

// Keeps the screen from dimming and the device from sleeping while it exists, through the
// desktop's screen-saver service on the session bus. Without a session bus or the service
// it logs once and does nothing.
class KeepAwake {
public:
    KeepAwake();
    ~KeepAwake();
    KeepAwake(const KeepAwake&) = delete;
    KeepAwake& operator=(const KeepAwake&) = delete;

    bool isHeld() const { return m_cookie != 0; }

private:
    uint m_cookie = 0;
};
