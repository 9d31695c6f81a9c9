#pragma once

#include "ui/LayoutElement.h"
#include "ui/View.h"

#include <QByteArrayView>

#include <memory>

namespace ui {

class AssetLibrary;
class TextTable;

// Builds layouts described in XML into views. A document is one <view> whose elements are
// components, drawn in document order (later above earlier):
//
//   <view name="userLoginUI" width="960" height="640">
//     <image name="bg" skin="png.comp.background" width="960" height="640"/>
//     <box name="loginBox" x="160" y="126">
//       <textinput name="userName" skin="png.comp.textinput" x="209" y="130" width="320"
//                  height="40" size="32" align="left"/>
//       <textinput name="passWd" masked="true" …/>
//       <button name="userLoad" skin="png.comp.button" grid="10" text="登 录" size="28"
//               bold="true" color="0xffffff" …/>
//     </box>
//     <label name="noti" text="提示：" color="0xff0000" size="22" align="center" visible="false"/>
//   </view>
//
// Kinds: view and box (which hold components), label, textinput, button, image, checkbox.
// Every kind takes name, x, y, width, height (its layout size) and visible; texts take text,
// color (0xRRGGBB or #RRGGBB), size (pixels), bold, align (left, center, right) and font (a
// comma-separated face list, "Arial" by default); skins take skin (a skin name); a button
// takes grid (nine-slice edges: one width, or left,top,right,bottom); a text input takes
// masked; a check box takes selected. Texts go through the kit's text table.
//
// Bad input never throws and never crashes: a document that is not well-formed XML, or whose
// root is no <view>, gives an empty view; an element of unknown kind is left out with its
// contents; a value that does not parse is ignored, and so is a width or height beyond
// MaximumSize or a text size beyond MaximumTextSize (what a layout asks for is drawn into
// pictures of that size). Each gives one log line with the line.
class LayoutBuilder {
public:
    static constexpr double MaximumSize = 8192;
    static constexpr double MaximumTextSize = 512;

    LayoutBuilder(const AssetLibrary& assets, const TextTable& texts);

    std::unique_ptr<View> build(QByteArrayView xml, const QString& source) const;
    std::unique_ptr<View> build(const LayoutElement& root, const QString& source) const;

private:
    const AssetLibrary& m_assets;
    const TextTable& m_texts;
};

} // namespace ui
