/*
 * Ties the material for layouts to one stage: install() adds the layers, sends warnings to the log
 * layer and queues the layout database, from which buildNamed() later takes its layouts.
 * prepareStage() has to run first, because install() carries over the frame rate it stored.
 */
#include "ui/Kit.h"

#include "display/Stage.h"
#include "ui/LayoutBuilder.h"
#include "ui/Log.h"
#include "ui/LogLayer.h"

namespace ui {

Kit::Kit(display::Stage& stage)
    : m_stage(stage)
    , m_loader(std::make_unique<PackLoader>(stage, m_assets))
{ }

Kit::~Kit()
{
    // The sink is shared by the whole process, so a kit that never installed one leaves it alone.
    if (m_installed)
        setLogSink({});
}

void Kit::prepareStage(int frameRate)
{
    m_settings.frameRate = frameRate;
    m_stage.setFrameRate(frameRate);
}

void Kit::install(const Settings& settings)
{
    if (m_installed)
        return;
    m_installed = true;
    // The frame rate was set by prepareStage and stays.
    const int frameRate = m_settings.frameRate;
    m_settings = settings;
    m_settings.frameRate = frameRate;
    m_loader->setResPath(settings.resPath);

    // Adding order is stacking order: tips lie above dialogs, and the log, added last, above both.
    for (auto [layer, name] :
        {std::pair {&m_dialogLayer, "dialogLayer"}, std::pair {&m_tipLayer, "tipLayer"}}) {
        auto* added = m_stage.addNew<display::Container>(QString::fromLatin1(name));
        added->setMouseEnabled(false);
        *layer = added;
    }
    LogLayer* log = m_stage.addChild(std::make_unique<LogLayer>());
    m_logLayer = log;
    // The sink holds a weak reference, so a warning after the layer is gone skips it.
    setLogSink([layer = m_logLayer](const QString& line) {
        if (LogLayer* alive = layer.get())
            alive->append(line);
    });

    if (!settings.uiPath.isEmpty()) {
        m_loader->loadData(settings.uiPath,
            [this](const QString& source, QByteArray bytes) { return m_layouts.load(source, bytes); });
    }
}

std::unique_ptr<View> Kit::build(QByteArrayView xml, const QString& source) const
{
    return LayoutBuilder(m_assets, m_texts).build(xml, source);
}

std::unique_ptr<View> Kit::buildNamed(const QString& name) const
{
    const LayoutElement* layout = m_layouts.layout(name);
    if (!layout) {
        warn(QStringLiteral("the layout database holds no layout %1").arg(name));
        return std::make_unique<View>();
    }
    return LayoutBuilder(m_assets, m_texts).build(*layout, name);
}

} // namespace ui
