// Layouts: the first byte picks the way in. Even: the rest is one layout document, built into a
// view. Odd: the rest is a layout database, loaded as it is, and also (when it is XML) loaded
// after compressing it the way the kit's tools do; every layout it holds is built. Each view
// built is drawn, so what a layout asks to be drawn is drawn.
#include "QtApplication.h"
#include "ui/AssetLibrary.h"
#include "ui/LayoutBuilder.h"
#include "ui/LayoutDatabase.h"
#include "ui/TextTable.h"

#include <QImage>
#include <QPainter>

namespace {

void draw(ui::View& view)
{
    QImage image(320, 240, QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&image);
    view.render(painter);
}

void buildAll(const ui::LayoutBuilder& builder, const QByteArray& compressed)
{
    ui::LayoutDatabase database;
    if (!database.load(QStringLiteral("fuzz"), compressed).isEmpty())
        return;
    // The database keeps its layouts by name; the names come back through its XML.
    const auto root = ui::LayoutElement::parse(qUncompress(compressed), QStringLiteral("fuzz"));
    if (!root)
        return;
    for (const ui::LayoutElement& view : root->children) {
        if (const ui::LayoutElement* layout = database.layout(view.attribute(QStringLiteral("name"))))
            draw(*builder.build(*layout, QStringLiteral("fuzz")));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::application();
    if (size < 1)
        return 0;
    const QByteArray bytes(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
    static const ui::AssetLibrary assets;
    static const ui::TextTable texts;
    const ui::LayoutBuilder builder(assets, texts);
    if (data[0] % 2 == 0) {
        draw(*builder.build(bytes, QStringLiteral("fuzz")));
        return 0;
    }
    buildAll(builder, bytes);
    buildAll(builder, qCompress(bytes));
    return 0;
}
