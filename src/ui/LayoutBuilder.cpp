/*
 * Turns a tree of layout elements into components. A build starts at the root view, goes through
 * make() for each child, and sets up each component from its attributes before its parent receives
 * it. The readers for numbers, flags, colours and alignment return an empty optional for an absent
 * or bad value, so the caller picks the default; only a bad value is logged. Whatever the input,
 * the caller gets a view, perhaps an empty one, and no null.
 */
#include "ui/LayoutBuilder.h"

#include "ui/AssetLibrary.h"
#include "ui/Box.h"
#include "ui/Button.h"
#include "ui/CheckBox.h"
#include "ui/Image.h"
#include "ui/Label.h"
#include "ui/Log.h"
#include "ui/TextInput.h"
#include "ui/TextTable.h"

#include <QSet>

#include <cmath>
#include <optional>

namespace ui {

namespace {

// Tags are compared exactly as written, so <Button> is an unknown kind.
const QString s_view = QStringLiteral("view");
const QString s_box = QStringLiteral("box");
const QString s_label = QStringLiteral("label");
const QString s_textInput = QStringLiteral("textinput");
const QString s_button = QStringLiteral("button");
const QString s_image = QStringLiteral("image");
const QString s_checkBox = QStringLiteral("checkbox");

// The names a kind may carry without a warning; an image, for example, takes the six common ones
// and skin. Reading an attribute does not consult this set, so a new attribute has to be added
// both here and in the method that reads it, or it would take effect and still be logged as
// ignored.
QSet<QString> attributesOf(const QString& kind)
{
    QSet<QString> names {"name", "x", "y", "width", "height", "visible"};
    const QSet<QString> text {"text", "color", "size", "bold", "align", "font"};
    if (kind == s_label || kind == s_checkBox || kind == s_button || kind == s_textInput)
        names += text;
    if (kind == s_image || kind == s_button || kind == s_textInput)
        names.insert(QStringLiteral("skin"));
    if (kind == s_button)
        names.insert(QStringLiteral("grid"));
    if (kind == s_textInput)
        names.insert(QStringLiteral("masked"));
    if (kind == s_checkBox)
        names.insert(QStringLiteral("selected"));
    return names;
}

// One build: the document's name for messages, and what the components are made from.
class Build {
public:
    Build(const AssetLibrary& assets, const TextTable& texts, const QString& source)
        : m_assets(assets)
        , m_texts(texts)
        , m_source(source)
    { }

    std::unique_ptr<View> view(const LayoutElement& root)
    {
        auto view = std::make_unique<View>();
        // Nothing has been added yet, so a wrong root yields an empty view that callers can use
        // without a null test.
        if (root.kind != s_view) {
            problem(
                root, QStringLiteral("the root is <%1>, not <view>; nothing of it is built").arg(root.kind));
            return view;
        }
        // The root does not pass through make(), so its attributes are checked and applied here.
        checkAttributes(root);
        place(*view, root);
        children(*view, root);
        return view;
    }

private:
    void problem(const LayoutElement& element, const QString& text) const
    {
        warn(QStringLiteral("layout %1, line %2: %3").arg(m_source).arg(element.line).arg(text));
    }

    // Works in document order, which makes later elements lie above earlier ones. A null from
    // make() has already been logged and is skipped, so one bad element does not cost its
    // siblings.
    void children(display::Container& parent, const LayoutElement& element)
    {
        for (const LayoutElement& child : element.children)
            if (auto component = make(child))
                parent.addChild(std::move(component));
    }

    // Builds one element and, for view and box, everything below it by calling children(), which
    // calls back here. The recursion is as deep as the tree; LayoutElement::parse limits that to
    // MaximumDepth.
    std::unique_ptr<Component> make(const LayoutElement& element)
    {
        const QString& kind = element.kind;
        std::unique_ptr<Component> made;
        if (kind == s_view || kind == s_box) {
            // One branch has to name the base pointer type, since pointers to View and to Box do
            // not convert to each other.
            made = kind == s_view ? std::unique_ptr<Component>(std::make_unique<View>())
                                  : std::make_unique<Box>();
            children(*made, element);
        } else {
            // Only the contents are dropped; a known kind is still built.
            if (!element.children.empty())
                problem(
                    element, QStringLiteral("<%1> holds no components; its contents are left out").arg(kind));
            if (kind == s_label)
                made = label(element);
            else if (kind == s_textInput)
                made = textInput(element);
            else if (kind == s_button)
                made = button(element);
            else if (kind == s_image)
                made = image(element);
            else if (kind == s_checkBox)
                made = checkBox(element);
        }
        // Leaves before checkAttributes(), so an unknown element is not also reported for its
        // attributes.
        if (!made) {
            problem(element, QStringLiteral("unknown component <%1>; it is left out").arg(kind));
            return nullptr;
        }
        checkAttributes(element);
        // Comes last, so setSize() reaches a component that already has its text, skin or
        // children.
        place(*made, element);
        return made;
    }

    std::unique_ptr<Component> label(const LayoutElement& element)
    {
        auto label = std::make_unique<Label>();
        label->setFormat(format(element, label->format()));
        label->setAlign(align(element).value_or(display::TextAlign::Left));
        label->setText(text(element));
        return label;
    }

    std::unique_ptr<Component> textInput(const LayoutElement& element)
    {
        auto input = std::make_unique<TextInput>();
        input->setFormat(format(element, input->format()));
        input->setAlign(align(element).value_or(display::TextAlign::Left));
        input->setEcho(flag(element, QStringLiteral("masked")).value_or(false) ? Echo::Masked : Echo::Plain);
        input->setSkin(skin(element));
        input->setText(text(element));
        return input;
    }

    std::unique_ptr<Component> button(const LayoutElement& element)
    {
        auto button = std::make_unique<Button>();
        button->setLabelFormat(format(element, button->labelFormat()));
        button->setLabel(text(element));
        button->setSkin(skin(element), grid(element));
        return button;
    }

    std::unique_ptr<Component> image(const LayoutElement& element)
    {
        auto image = std::make_unique<Image>();
        image->setPicture(skin(element));
        return image;
    }

    std::unique_ptr<Component> checkBox(const LayoutElement& element)
    {
        auto box = std::make_unique<CheckBox>();
        box->setLabelFormat(format(element, box->labelFormat()));
        box->setLabel(text(element));
        box->setSelected(flag(element, QStringLiteral("selected")).value_or(false));
        return box;
    }

    void checkAttributes(const LayoutElement& element) const
    {
        // The attributes sit in a hash, so several warnings for one element may come in another
        // order than the document's.
        const QSet<QString> known = attributesOf(element.kind);
        for (auto it = element.attributes.cbegin(); it != element.attributes.cend(); ++it)
            if (!known.contains(it.key()))
                problem(element,
                    QStringLiteral("<%1> takes no attribute %2; it is ignored").arg(element.kind, it.key()));
    }

    // Applies what all kinds share. Without attributes a component sits at 0,0, is visible and
    // keeps its own size.
    void place(Component& component, const LayoutElement& element) const
    {
        component.setName(element.attribute(QStringLiteral("name")));
        component.setPosition(number(element, QStringLiteral("x")).value_or(0),
            number(element, QStringLiteral("y")).value_or(0));
        const auto width = bounded(element, QStringLiteral("width"), LayoutBuilder::MaximumSize);
        const auto height = bounded(element, QStringLiteral("height"), LayoutBuilder::MaximumSize);
        // One given dimension is enough to set the size, and the other becomes 0. With width="320"
        // alone the size is 320 by 0: a label takes 320 as its box width, while an image counts
        // that size as empty and keeps the picture's own.
        if (width || height)
            component.setSize({width.value_or(0), height.value_or(0)});
        component.setVisible(flag(element, QStringLiteral("visible")).value_or(true));
    }

    QString text(const LayoutElement& element) const
    {
        return m_texts.lookup(element.attribute(QStringLiteral("text")));
    }

    QImage skin(const LayoutElement& element) const
    {
        const QString name = element.attribute(QStringLiteral("skin"));
        // An absent or empty skin name gives a null picture without asking the library.
        return name.isEmpty() ? QImage() : m_assets.skin(name);
    }

    // Starts from the format passed in, normally the component's own, and overwrites only what the
    // element sets validly. Absent or bad attributes therefore keep the component's defaults.
    display::TextFormat format(const LayoutElement& element, display::TextFormat format) const
    {
        if (element.has(QStringLiteral("font"))) {
            QStringList faces;
            // Blank entries are dropped, so "Arial, ,Helvetica" gives two faces, and a list of
            // nothing but commas keeps the default faces.
            for (const QString& face : element.attribute(QStringLiteral("font")).split(u','))
                if (!face.trimmed().isEmpty())
                    faces << face.trimmed();
            if (!faces.isEmpty())
                format.faces = faces;
        }
        // Zero and negative sizes pass bounded(), so they are filtered here and leave the size
        // unchanged without a log line.
        if (const auto size = bounded(element, QStringLiteral("size"), LayoutBuilder::MaximumTextSize);
            size && *size > 0)
            format.sizePx = *size;
        format.bold = flag(element, QStringLiteral("bold")).value_or(format.bold);
        format.color = colour(element).value_or(format.color);
        return format;
    }

    // Base of the numeric attributes: empty for an absent value without a message, and for an
    // unusable one after a log line.
    std::optional<double> number(const LayoutElement& element, const QString& name) const
    {
        if (!element.has(name))
            return std::nullopt;
        bool ok = false;
        const double value = element.attribute(name).trimmed().toDouble(&ok);
        if (ok && std::isfinite(value))
            return value;
        problem(element,
            QStringLiteral("%1=\"%2\" is not a number; it is ignored").arg(name, element.attribute(name)));
        return std::nullopt;
    }

    // Adds an upper limit to number(). The limit itself is allowed: a width of 8192 passes and
    // 8193 is ignored. There is no lower limit, so a caller that needs a positive value tests for
    // it.
    std::optional<double> bounded(const LayoutElement& element, const QString& name, double maximum) const
    {
        const auto value = number(element, name);
        // An empty value was either absent or already logged by number(), so it is passed on
        // without a second message.
        if (!value || *value <= maximum)
            return value;
        problem(element,
            QStringLiteral("%1=\"%2\" is more than %3 pixels; it is ignored")
                .arg(name, element.attribute(name))
                .arg(maximum));
        return std::nullopt;
    }

    // Keeps "absent" apart from "false", because the defaults differ: visible falls back to true,
    // masked and selected to false, and bold to the format's own value.
    std::optional<bool> flag(const LayoutElement& element, const QString& name) const
    {
        if (!element.has(name))
            return std::nullopt;
        const QString value = element.attribute(name).trimmed().toLower();
        if (value == QLatin1String("true") || value == QLatin1String("1"))
            return true;
        if (value == QLatin1String("false") || value == QLatin1String("0"))
            return false;
        problem(element,
            QStringLiteral("%1=\"%2\" is not true or false; it is ignored")
                .arg(name, element.attribute(name)));
        return std::nullopt;
    }

    // Strips one optional prefix and reads the rest as hexadecimal: "0xff0000" and "#ff0000" both
    // become ff0000, an opaque red.
    std::optional<QColor> colour(const LayoutElement& element) const
    {
        static const QString name = QStringLiteral("color");
        if (!element.has(name))
            return std::nullopt;
        QString hex = element.attribute(name).trimmed();
        if (hex.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
            hex = hex.sliced(2);
        else if (hex.startsWith(u'#'))
            hex = hex.sliced(1);
        bool ok = false;
        const uint rgb = hex.toUInt(&ok, 16);
        // The length test refuses short forms such as "#fff", which would parse as the number
        // 0x000fff and give a wrong colour.
        if (ok && hex.size() == 6)
            return QColor::fromRgb(QRgb(rgb));
        problem(element,
            QStringLiteral("color=\"%1\" is not a colour; it is ignored").arg(element.attribute(name)));
        return std::nullopt;
    }

    // Ignores case and surrounding spaces; the callers fall back to left.
    std::optional<display::TextAlign> align(const LayoutElement& element) const
    {
        static const QString name = QStringLiteral("align");
        if (!element.has(name))
            return std::nullopt;
        const QString value = element.attribute(name).trimmed().toLower();
        if (value == QLatin1String("left"))
            return display::TextAlign::Left;
        if (value == QLatin1String("center"))
            return display::TextAlign::Center;
        if (value == QLatin1String("right"))
            return display::TextAlign::Right;
        problem(
            element, QStringLiteral("align=\"%1\" is not left, center or right; it is ignored").arg(value));
        return std::nullopt;
    }

    // Reads the nine-slice edges: "10" gives 10 on all four sides, and "1,2,3,4" gives left 1, top
    // 2, right 3 and bottom 4. Without the attribute the margins are zero.
    QMargins grid(const LayoutElement& element) const
    {
        static const QString name = QStringLiteral("grid");
        if (!element.has(name))
            return {};
        std::vector<int> edges;
        for (const QString& part : element.attribute(name).split(u',')) {
            bool ok = false;
            const int edge = part.trimmed().toInt(&ok);
            if (!ok || edge < 0) {
                // Emptying the list makes both size tests below fail, so one bad or negative part
                // rejects the whole value with a single message.
                edges.clear();
                break;
            }
            edges.push_back(edge);
        }
        if (edges.size() == 1)
            return {edges[0], edges[0], edges[0], edges[0]};
        if (edges.size() == 4)
            return {edges[0], edges[1], edges[2], edges[3]};
        problem(element,
            QStringLiteral("grid=\"%1\" is not one edge or four; it is ignored")
                .arg(element.attribute(name)));
        return {};
    }

    const AssetLibrary& m_assets;
    const TextTable& m_texts;
    QString m_source;
};

} // namespace

// Both tables are held by reference and have to outlive the builder.
LayoutBuilder::LayoutBuilder(const AssetLibrary& assets, const TextTable& texts)
    : m_assets(assets)
    , m_texts(texts)
{ }

std::unique_ptr<View> LayoutBuilder::build(QByteArrayView xml, const QString& source) const
{
    const auto root = LayoutElement::parse(xml, source);
    // parse() has already logged the reason, so no further message is needed.
    if (!root)
        return std::make_unique<View>();
    return build(*root, source);
}

std::unique_ptr<View> LayoutBuilder::build(const LayoutElement& root, const QString& source) const
{
    // A fresh Build for each call, so no state passes from one layout to the next.
    return Build(m_assets, m_texts, source).view(root);
}

} // namespace ui
