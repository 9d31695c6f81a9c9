#pragma once

// Looking up a child that our own code puts there: a drawn skin's named part, a control of a layout
// compiled into the application. Such a child missing, or of another kind, is a fault of the build,
// not a state to run in: the lookup logs which child its owner lacked and ends the process, in
// release builds too, instead of handing back a null pointer that a later line dereferences.
// Children that outside input decides (a downloaded pack's skins) are looked up with find/named.

#include "display/Container.h"
#include "ui/View.h"

#include <QString>
#include <QStringView>

namespace ui {

template<class T> T& requiredChild(const display::Container& root, const QString& path, const char* owner)
{
    T* found = root.find<T>(path);
    if (!found)
        qFatal("%s: required child %s is missing or of another kind", owner, qPrintable(path));
    return *found;
}

template<class T> T& requiredNamed(const View& view, QStringView name, const char* owner)
{
    T* found = view.named<T>(name);
    if (!found)
        qFatal("%s: required control %s is missing or of another kind", owner, qPrintable(name.toString()));
    return *found;
}

} // namespace ui
