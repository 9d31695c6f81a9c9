#pragma once

#include "rtmp/SessionEvent.h"

#include <string>
#include <string_view>

namespace server {

class Connection;

// Refuses a connect call: the peer gets _error with "NetConnection.Connect.Rejected" and
// `reason`, and the connection closes once that is written, so the peer can read why.
void refuseConnect(Connection& connection, double transactionId, const std::string& reason);

// The first check of every application's connect call: true when it names `app`
// (see appName()); otherwise refuses it as an unknown application and returns false.
bool admitApplication(Connection& connection, const rtmp::ConnectRequest& request, std::string_view app);

} // namespace server
