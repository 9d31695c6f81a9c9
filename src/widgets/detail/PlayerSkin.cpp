/*
 * Turns the skin's tree of children into typed pointers, so that code after construction reads
 * fields instead of searching by path. The constructor sends each path constant through one lookup
 * helper, which also fixes the type expected there, and two group functions hand out subsets as
 * base-class pointers. The pointers own nothing, so the tree under the root must outlive this
 * object and keep these children.
 */
#include "widgets/detail/PlayerSkin.h"

#include "av/VideoSurface.h"
#include "display/Clip.h"
#include "display/TextLine.h"
#include "ui/CheckBox.h"
#include "ui/RequiredChild.h"
#include "ui/TextInput.h"
#include "widgets/videoPlayMC.h"

namespace widgets::detail {

namespace {

// The lookup yields a reference, so the pointer is never null and the fields need no check before
// use. The root is const, yet the child comes back mutable.
template<class T> T* need(const display::Container& root, const QString& path)
{
    return &ui::requiredChild<T>(root, path, "videoPlayMC");
}

} // namespace

// Members are initialised in the order the header declares them, whatever the order here, so keep
// both lists alike. The tools are positional: index 0 is Pen, 1 Ecan, 2 Clear and 3 Cancle, and
// reordering them changes what an index means.
PlayerSkin::PlayerSkin(const display::Container& root)
    : screen(need<display::Container>(root, skin::Screen))
    , bkgd(need<display::DisplayObject>(root, skin::ScreenBkgd))
    , video(need<av::VideoSurface>(root, skin::ScreenVideo))
    , poster(need<display::Container>(root, skin::ScreenPoster))
    , audioshow(need<display::DisplayObject>(root, skin::ScreenAudioshow))
    , border(need<display::Container>(root, skin::Border))
    , top(need<display::DisplayObject>(root, skin::BorderTop))
    , right(need<display::DisplayObject>(root, skin::BorderRight))
    , bottom(need<display::DisplayObject>(root, skin::BorderBottom))
    , left(need<display::DisplayObject>(root, skin::BorderLeft))
    , backdrop(need<display::DisplayObject>(root, skin::Backdrop))
    , logo(need<display::Container>(root, skin::Logo))
    , spinner(need<display::Clip>(root, skin::Spinner))
    , start(need<display::Container>(root, skin::Start))
    , error(need<display::Container>(root, skin::Error))
    , jiao(need<display::Container>(root, skin::Jiao))
    , controller(need<display::Container>(root, skin::Controller))
    , play(need<display::Container>(root, skin::Play))
    , playIcon(need<display::Clip>(root, skin::PlayIcon))
    , fullScreen(need<display::Container>(root, skin::FullScreen))
    , fullScreenIcon(need<display::Clip>(root, skin::FullScreenIcon))
    , track(need<display::DisplayObject>(root, skin::Track))
    , stream(need<display::Container>(root, skin::Stream))
    , progress(need<display::DisplayObject>(root, skin::Progress))
    , progressMarker(need<display::DisplayObject>(root, skin::ProgressMarker))
    , timeText(need<display::TextLine>(root, skin::TimeText))
    , durationText(need<display::TextLine>(root, skin::DurationText))
    , volumeToggle(need<display::Container>(root, skin::VolumeToggle))
    , volumeToggleIcon(need<display::Clip>(root, skin::VolumeToggleIcon))
    , volumeTrack(need<display::Container>(root, skin::VolumeTrack))
    , volumeMarker(need<display::DisplayObject>(root, skin::VolumeMarker))
    , wbtool(need<display::Container>(root, skin::Wbtool))
    , tools {need<display::Container>(root, skin::Pen), need<display::Container>(root, skin::Ecan),
          need<display::Container>(root, skin::Clear), need<display::Container>(root, skin::Cancle)}
    , msgTool(need<display::Container>(root, skin::MsgTool))
    , setmsg(need<display::Container>(root, skin::Setmsg))
    , savevideo(need<display::Clip>(root, skin::Savevideo))
    , audioSelect(need<display::Clip>(root, skin::AudioSelect))
    , wtext(need<ui::TextInput>(root, skin::WriteText))
    , sendMsg(need<display::Container>(root, skin::WriteSend))
    , inputClose(need<display::Container>(root, skin::WriteClose))
    , tian(need<ui::CheckBox>(root, skin::WriteTian))
{ }

// Converting to the base pointer needs the complete classes, which the header only declares, so
// this body cannot move there without their includes.
std::array<display::DisplayObject*, 3> PlayerSkin::overlays() const
{
    return {spinner, start, error};
}

// The length is part of the type. Dropping a name without lowering the 5 here and in the header
// still compiles and leaves a null pointer at the end.
std::array<display::DisplayObject*, 5> PlayerSkin::presenterControls() const
{
    return {audioshow, audioSelect, wbtool, savevideo, jiao};
}

} // namespace widgets::detail
