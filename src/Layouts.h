#pragma once

#include <QByteArray>

// The screens' layouts, compiled into the application.
namespace layouts {

QByteArray mymainUI();
QByteArray userLoginUI();

} // namespace layouts
