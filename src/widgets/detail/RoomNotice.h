#pragma once

// A small line at the top left of the video area that says the room connection is lost, so that
// chat lines and strokes that reach nobody do not look sent. Shown from the media client's
// "roomClose" until its "roomConnect" or the player's dispose.

class VideoPlayer;
namespace display {
class Container;
}

namespace widgets::detail {

class RoomNotice {
public:
    static inline const char* const Text = "房间连接已断开，聊天和画板暂时无法送达";

    explicit RoomNotice(VideoPlayer& player);

    void show();
    void hide();

private:
    display::Container* m_box;
};

} // namespace widgets::detail
