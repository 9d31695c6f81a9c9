/*
 * Turns away connect calls for an application not served here: the rejection is queued first, and
 * the connection closes after the flush.
 */
#include "server/ConnectGate.h"

#include "server/Connection.h"
#include "server/Names.h"

namespace server {

void refuseConnect(Connection& connection, double transactionId, const std::string& reason)
{
    connection.metrics().refuse("connect");
    connection.session().rejectConnect(transactionId, reason);
    connection.closeAfterFlush("connect refused: " + reason);
}

bool admitApplication(Connection& connection, const rtmp::ConnectRequest& request, std::string_view app)
{
    if (appName(request.app()) == app)
        return true;
    // Cut to 64 bytes because the peer chooses this text.
    refuseConnect(connection, request.transactionId,
        "unknown application \"" + std::string(request.app()).substr(0, 64) + "\"");
    return false;
}

} // namespace server
