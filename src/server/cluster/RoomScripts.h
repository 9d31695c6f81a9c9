#pragma once

#include <string_view>

// The room nodes' shared state in Redis, changed only by these scripts so that each change
// is atomic across nodes. Keys, for room R and node N:
//   zv:room:R:members  hash  user name -> "NODE\nFARID\nROLE\nSTATUS"
//   zv:room:R:order    zset  user names scored by join number
//   zv:room:R:seq      the room's last join number (INCR)
//   zv:node:N          the node's liveness, refreshed with a short TTL
//   zv:node:N:members  set of "ROOM\nUSER" the node holds, for removing them when it dies
//   zv:nodes           set of node names
// Each change of a room publishes "r" on its channel zv:room:R. A newline cannot occur in
// an accepted name, so the joined fields are unambiguous.
namespace server::scripts {

// ARGV: room, user, node, farId, role, status, and the member's join number when it registers
// again (empty for a new join). Returns the join number; 0 when the name is held by a member
// of another live node. A holder on this node or on a dead one is replaced: this node's own
// rule has already decided about the first, and the second will not come back. A member
// registered again keeps its number, so a roster rebuilt after a restart of Redis has the
// order it had, whichever node registers first.
inline constexpr std::string_view Join = R"lua(
local room, user, node = ARGV[1], ARGV[2], ARGV[3]
local hash = 'zv:room:' .. room .. ':members'
local current = redis.call('HGET', hash, user)
if current then
  local holder = string.match(current, '^([^\n]*)')
  if holder ~= node and redis.call('EXISTS', 'zv:node:' .. holder) == 1 then return 0 end
  if holder ~= node then redis.call('SREM', 'zv:node:' .. holder .. ':members', room .. '\n' .. user) end
end
local seq = 'zv:room:' .. room .. ':seq'
local number = tonumber(ARGV[7])
if number then
  if tonumber(redis.call('GET', seq) or '0') < number then redis.call('SET', seq, number) end
else
  number = redis.call('INCR', seq)
end
redis.call('HSET', hash, user, node .. '\n' .. ARGV[4] .. '\n' .. ARGV[5] .. '\n' .. ARGV[6])
redis.call('ZADD', 'zv:room:' .. room .. ':order', number, user)
redis.call('SADD', 'zv:node:' .. node .. ':members', room .. '\n' .. user)
redis.call('SADD', 'zv:nodes', node)
redis.call('PUBLISH', 'zv:room:' .. room, 'r')
return number
)lua";

// ARGV: room, user, node, farId. Removes the member if this node's connection holds it.
inline constexpr std::string_view Leave = R"lua(
local room, user, node = ARGV[1], ARGV[2], ARGV[3]
local hash = 'zv:room:' .. room .. ':members'
local current = redis.call('HGET', hash, user)
local mine = node .. '\n' .. ARGV[4] .. '\n'
if not current or string.sub(current, 1, #mine) ~= mine then return 0 end
redis.call('HDEL', hash, user)
redis.call('ZREM', 'zv:room:' .. room .. ':order', user)
redis.call('SREM', 'zv:node:' .. node .. ':members', room .. '\n' .. user)
redis.call('PUBLISH', 'zv:room:' .. room, 'r')
return 1
)lua";

// ARGV: room, user, node, farId, status. 1 when the status changed.
inline constexpr std::string_view SetStatus = R"lua(
local room, user, node = ARGV[1], ARGV[2], ARGV[3]
local hash = 'zv:room:' .. room .. ':members'
local current = redis.call('HGET', hash, user)
local mine = node .. '\n' .. ARGV[4] .. '\n'
if not current or string.sub(current, 1, #mine) ~= mine then return 0 end
local role, status = string.match(string.sub(current, #mine + 1), '^([^\n]*)\n([^\n]*)$')
if not role or status == ARGV[5] then return 0 end
redis.call('HSET', hash, user, mine .. role .. '\n' .. ARGV[5])
redis.call('PUBLISH', 'zv:room:' .. room, 'r')
return 1
)lua";

// ARGV: room, the most records to return. The roster in join order: user, record, user, ...
inline constexpr std::string_view Roster = R"lua(
local hash = 'zv:room:' .. ARGV[1] .. ':members'
local out = {}
for _, user in ipairs(redis.call('ZRANGE', 'zv:room:' .. ARGV[1] .. ':order', 0, tonumber(ARGV[2]) - 1)) do
  local record = redis.call('HGET', hash, user)
  if record then out[#out + 1] = user; out[#out + 1] = record end
end
return out
)lua";

// ARGV: node, its address, the liveness in seconds. Refreshes the node's liveness; 0 when it
// had expired, and so the other nodes may have removed the node's members.
inline constexpr std::string_view Heartbeat = R"lua(
local key = 'zv:node:' .. ARGV[1]
local alive = redis.call('EXISTS', key)
redis.call('SET', key, ARGV[2], 'EX', tonumber(ARGV[3]))
redis.call('SADD', 'zv:nodes', ARGV[1])
return alive
)lua";

// ARGV: a node name, or nothing. Removes the members of that node (one leaving for good),
// or of every node whose liveness key has expired, and announces it to their rooms.
// Returns how many nodes it removed.
inline constexpr std::string_view Reap = R"lua(
local nodes = ARGV[1] and {ARGV[1]} or redis.call('SMEMBERS', 'zv:nodes')
local removed = 0
for _, node in ipairs(nodes) do
  if ARGV[1] then redis.call('DEL', 'zv:node:' .. node) end
  if redis.call('EXISTS', 'zv:node:' .. node) == 0 then
    local set = 'zv:node:' .. node .. ':members'
    for _, entry in ipairs(redis.call('SMEMBERS', set)) do
      local room, user = string.match(entry, '^([^\n]*)\n(.*)$')
      if room then
        local hash = 'zv:room:' .. room .. ':members'
        local current = redis.call('HGET', hash, user)
        if current and string.sub(current, 1, #node + 1) == node .. '\n' then
          redis.call('HDEL', hash, user)
          redis.call('ZREM', 'zv:room:' .. room .. ':order', user)
          redis.call('PUBLISH', 'zv:room:' .. room, 'r')
        end
      end
    end
    redis.call('DEL', set)
    redis.call('SREM', 'zv:nodes', node)
    removed = removed + 1
  end
end
return removed
)lua";

} // namespace server::scripts
