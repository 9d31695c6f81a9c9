#include "widgets/detail/RoomNotice.h"

#include "display/Container.h"
#include "display/GlowFilter.h"
#include "display/TextLine.h"
#include "widgets/VideoPlayer.h"
#include "widgets/detail/SkinArt.h"

namespace widgets::detail {

namespace {
constexpr double Margin = 10;
}

// In a container of its own, so that the player's direct children that are text lines stay the
// bullet comments alone.
RoomNotice::RoomNotice(VideoPlayer& player)
    : m_box(player.addNew<display::Container>(QStringLiteral("roomNotice")))
{
    auto* line = m_box->addNew<display::TextLine>(QString());
    line->setDefaultFormat(labelFormat(13, palette::Icon));
    line->setText(QString::fromUtf8(Text));
    line->setFilters({display::GlowFilter {Qt::black, 0.8, 3, 3, 4, 1}});
    m_box->setPosition(Margin, Margin);
    m_box->setMouseEnabled(false);
    m_box->setMouseChildren(false);
    m_box->setVisible(false);
}

void RoomNotice::show()
{
    m_box->setVisible(true);
}

void RoomNotice::hide()
{
    m_box->setVisible(false);
}

} // namespace widgets::detail
