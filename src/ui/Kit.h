#pragma once

#include "display/WeakRef.h"
#include "ui/AssetLibrary.h"
#include "ui/LayoutDatabase.h"
#include "ui/PackLoader.h"
#include "ui/Settings.h"
#include "ui/TextTable.h"
#include "ui/View.h"

#include <QByteArrayView>

#include <memory>

namespace display {
class Container;
class Stage;
} // namespace display

namespace ui {

class LogLayer;

// The UI kit on one stage: it prepares the stage, puts its layers on it, and holds what
// components are made from (the packs' skins, the text table, the layout database).
//
// Start-up runs in this order:
//   kit.prepareStage(GAME_FPS);              // before the start-up parameters are applied
//   ... the application applies its start-up parameters to its configuration ...
//   kit.install(settings);                   // layers; the layout database when uiPath is set
//   kit.loader().load({"assets/comp", "assets/vector"}, onComplete, onProgress);
//
// The stage is not scaled: it is as large as its window, in pixels, with its origin at the
// top left, as the display hosts keep it. No focus rectangle is drawn, and Tab moves no focus
// (the kit's text inputs take focus only from a click).
class Kit {
public:
    explicit Kit(display::Stage& stage);
    ~Kit();
    Kit(const Kit&) = delete;
    Kit& operator=(const Kit&) = delete;

    // Sets the frame rate once; a later change of the setting does not reach the stage.
    void prepareStage(int frameRate);
    // Keeps the settings, adds the dialog, tooltip and log layers on top of the stage's
    // children (add the application's root before), and queues the layout database when
    // settings.uiPath is not empty. Runs once; later calls change nothing.
    void install(const Settings& settings);

    display::Stage& stage() const { return m_stage; }
    const Settings& settings() const { return m_settings; }
    AssetLibrary& assets() { return m_assets; }
    const AssetLibrary& assets() const { return m_assets; }
    PackLoader& loader() { return *m_loader; }
    TextTable& texts() { return m_texts; }
    const LayoutDatabase& layouts() const { return m_layouts; }

    display::Container* dialogLayer() const { return m_dialogLayer.get(); }
    display::Container* tipLayer() const { return m_tipLayer.get(); }
    LogLayer* logLayer() const { return m_logLayer.get(); }

    // A layout from its XML (see LayoutBuilder); source names it in log lines.
    std::unique_ptr<View> build(QByteArrayView xml, const QString& source) const;
    // A layout of the loaded database; an empty view and a log line when it holds none.
    std::unique_ptr<View> buildNamed(const QString& name) const;

private:
    display::Stage& m_stage;
    Settings m_settings;
    AssetLibrary m_assets;
    TextTable m_texts;
    LayoutDatabase m_layouts;
    std::unique_ptr<PackLoader> m_loader;
    bool m_installed = false;
    display::WeakRef<display::Container> m_dialogLayer;
    display::WeakRef<display::Container> m_tipLayer;
    display::WeakRef<LogLayer> m_logLayer;
};

} // namespace ui
