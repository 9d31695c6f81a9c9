// Draws the bitmap skins of the "comp" asset pack. Run at build time; the PNGs it writes
// are packed into assets/comp. Every skin shares one palette so the login screen reads as
// one piece: a deep blue backdrop, a white card, pale fields and a blue call to action.
//
// Usage: zv_skinpainter OUTPUT_DIR
#include <QColor>
#include <QDir>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

#include <cmath>
#include <cstdio>
#include <functional>

namespace {

namespace palette {
const QColor night {0x0b, 0x17, 0x36};
const QColor deepBlue {0x15, 0x3a, 0x7d};
const QColor accent {0x2f, 0x6f, 0xe4};
const QColor accentLight {0x4f, 0x94, 0xff};
const QColor accentDark {0x1b, 0x4f, 0xc4};
const QColor field {0xf5, 0xf7, 0xfb};
const QColor fieldBorder {0xcc, 0xd6, 0xe6};
const QColor slate {0x8a, 0x97, 0xab};
const QColor slateDark {0x66, 0x72, 0x87};
} // namespace palette

QColor withAlpha(QColor c, int alpha)
{
    c.setAlpha(alpha);
    return c;
}

QImage canvas(int w, int h)
{
    QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    return image;
}

QPainterPath rounded(const QRectF& r, qreal radius)
{
    QPainterPath path;
    path.addRoundedRect(r, radius, radius);
    return path;
}

// A soft drop shadow: the shape filled again and again, slightly larger and fainter each
// time, under where the shape will be drawn.
void softShadow(QPainter& p, const QRectF& r, qreal radius, qreal spread, QPointF offset, int strength)
{
    const int steps = int(spread);
    for (int i = steps; i >= 1; --i) {
        const qreal grow = i;
        const int alpha = int(strength * std::pow(1.0 - qreal(i) / (steps + 1), 2.0) / 3.0);
        p.fillPath(rounded(r.adjusted(-grow, -grow, grow, grow).translated(offset), radius + grow),
            QColor(8, 20, 50, alpha));
    }
}

// The stage backdrop: a diagonal night-blue gradient, two large glows, a faint dot grid and
// a few slow waves along the bottom.
QImage background()
{
    const int w = 960, h = 640;
    QImage image = canvas(w, h);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);

    QLinearGradient base(0, 0, w, h);
    base.setColorAt(0, palette::night);
    base.setColorAt(1, palette::deepBlue);
    p.fillRect(image.rect(), base);

    auto glow = [&](QPointF centre, qreal radius, QColor colour, int alpha) {
        QRadialGradient g(centre, radius);
        g.setColorAt(0, withAlpha(colour, alpha));
        g.setColorAt(1, withAlpha(colour, 0));
        p.fillRect(image.rect(), g);
    };
    glow({180, 110}, 420, QColor(0x3b, 0x7b, 0xea), 110);
    glow({840, 580}, 460, QColor(0x6a, 0x4f, 0xe0), 70);
    glow({560, 300}, 300, QColor(0x2a, 0x9d, 0xf4), 30);

    p.setPen(Qt::NoPen);
    for (int y = 16; y < h; y += 24)
        for (int x = 16; x < w; x += 24)
            p.fillRect(QRectF(x, y, 1.5, 1.5), QColor(255, 255, 255, 14));

    for (int i = 0; i < 4; ++i) {
        QPainterPath wave;
        const qreal baseY = 470 + i * 26;
        wave.moveTo(-10, baseY);
        for (int x = 0; x <= w + 20; x += 20)
            wave.lineTo(x, baseY + 18 * std::sin(x / 150.0 + i * 0.9) + 8 * std::sin(x / 61.0 + i));
        p.setPen(QPen(QColor(255, 255, 255, 22 - i * 4), 1.4));
        p.drawPath(wave);
    }
    return image;
}

// The white card behind the login fields, with a shadow, an accent strip on top and an
// emblem (a camera in a ring) above the fields.
QImage panel()
{
    const int w = 640, h = 420;
    QImage image = canvas(w, h);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);

    const QRectF card(14, 10, w - 28, h - 30);
    const qreal radius = 18;
    softShadow(p, card, radius, 12, {0, 5}, 120);

    QLinearGradient body(card.topLeft(), card.bottomLeft());
    body.setColorAt(0, QColor(0xff, 0xff, 0xff));
    body.setColorAt(1, QColor(0xf3, 0xf6, 0xfc));
    p.fillPath(rounded(card, radius), body);

    // The accent strip follows the card's rounded top edge.
    p.save();
    p.setClipPath(rounded(card, radius));
    QLinearGradient strip(card.left(), 0, card.right(), 0);
    strip.setColorAt(0, palette::accentDark);
    strip.setColorAt(0.5, palette::accentLight);
    strip.setColorAt(1, palette::accentDark);
    p.fillRect(QRectF(card.left(), card.top(), card.width(), 6), strip);
    p.restore();

    p.setPen(QPen(QColor(0xdd, 0xe4, 0xf0), 1));
    p.setBrush(Qt::NoBrush);
    p.drawPath(rounded(card.adjusted(0.5, 0.5, -0.5, -0.5), radius));

    // Emblem: a ring, a filled disc and a white video camera.
    const QPointF centre(w / 2.0, 62);
    QLinearGradient disc(centre - QPointF(0, 28), centre + QPointF(0, 28));
    disc.setColorAt(0, palette::accentLight);
    disc.setColorAt(1, palette::accentDark);
    p.setPen(Qt::NoPen);
    p.setBrush(withAlpha(palette::accent, 28));
    p.drawEllipse(centre, 38, 38);
    p.setBrush(disc);
    p.drawEllipse(centre, 28, 28);
    p.setBrush(Qt::white);
    p.drawPath(rounded(QRectF(centre.x() - 16, centre.y() - 9, 21, 18), 4));
    QPolygonF lens;
    lens << QPointF(centre.x() + 7, centre.y() - 2) << QPointF(centre.x() + 16, centre.y() - 8)
         << QPointF(centre.x() + 16, centre.y() + 8) << QPointF(centre.x() + 7, centre.y() + 2);
    p.drawPolygon(lens);

    // Thin dividers that fade out on both sides of the emblem.
    for (int side : {-1, 1}) {
        const qreal inner = centre.x() + side * 52, outer = centre.x() + side * 220;
        QLinearGradient line(inner, 0, outer, 0);
        line.setColorAt(0, withAlpha(palette::accent, 90));
        line.setColorAt(1, withAlpha(palette::accent, 0));
        p.fillRect(QRectF(std::min(inner, outer), centre.y() - 0.5, std::abs(outer - inner), 1.2), line);
    }
    return image;
}

// A round tile for the icons in front of the fields; `glyph` draws in a 72 × 72 box
// centred on (36, 36) with the brush and pen already set.
QImage icon(const std::function<void(QPainter&)>& glyph)
{
    QImage image = canvas(72, 72);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient tile(0, 10, 0, 62);
    tile.setColorAt(0, QColor(0xf0, 0xf5, 0xff));
    tile.setColorAt(1, QColor(0xdf, 0xe9, 0xfd));
    p.setPen(QPen(QColor(0xc9, 0xd9, 0xf8), 1));
    p.setBrush(tile);
    p.drawEllipse(QPointF(36, 36), 25.5, 25.5);

    QLinearGradient ink(0, 22, 0, 50);
    ink.setColorAt(0, palette::accentLight);
    ink.setColorAt(1, palette::accentDark);
    p.setBrush(ink);
    p.setPen(Qt::NoPen);
    glyph(p);
    return image;
}

void personGlyph(QPainter& p)
{
    p.drawEllipse(QPointF(36, 29), 7.5, 7.5);
    QPainterPath shoulders;
    shoulders.moveTo(22, 49);
    shoulders.cubicTo(22, 40, 28, 38.5, 36, 38.5);
    shoulders.cubicTo(44, 38.5, 50, 40, 50, 49);
    shoulders.closeSubpath();
    p.drawPath(shoulders);
}

void lockGlyph(QPainter& p)
{
    QPainterPath body = rounded(QRectF(24, 33, 24, 18), 3.5);
    QPainterPath keyhole;
    keyhole.addEllipse(QPointF(36, 40.5), 2.6, 2.6);
    keyhole.addRect(QRectF(35, 41, 2, 5.5));
    p.drawPath(body.subtracted(keyhole));
    QPen shackle(p.brush(), 3.4, Qt::SolidLine, Qt::RoundCap);
    p.setPen(shackle);
    p.setBrush(Qt::NoBrush);
    QPainterPath arc;
    arc.moveTo(29.5, 33);
    arc.lineTo(29.5, 28);
    arc.arcTo(QRectF(29.5, 20.5, 13, 13), 180, -180);
    arc.lineTo(42.5, 33);
    p.drawPath(arc);
}

void serverGlyph(QPainter& p)
{
    for (int i = 0; i < 3; ++i) {
        const qreal top = 22 + i * 10;
        QPainterPath unit = rounded(QRectF(23, top, 26, 8), 2.5);
        QPainterPath light;
        light.addEllipse(QPointF(28, top + 4), 1.5, 1.5);
        light.addRect(QRectF(34, top + 3.2, 11, 1.6));
        p.drawPath(unit.subtracted(light));
    }
}

// The text-field skin: a pale rounded well with a hairline border and an inner shadow
// along its top edge.
QImage textInput()
{
    const int w = 320, h = 40;
    QImage image = canvas(w, h);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF well(0.5, 0.5, w - 1, h - 1);
    p.fillPath(rounded(well, 6), palette::field);
    p.save();
    p.setClipPath(rounded(well, 6));
    QLinearGradient inner(0, 0, 0, 7);
    inner.setColorAt(0, QColor(20, 40, 80, 26));
    inner.setColorAt(1, QColor(20, 40, 80, 0));
    p.fillRect(QRectF(0, 0, w, 7), inner);
    p.restore();
    p.setPen(QPen(palette::fieldBorder, 1));
    p.setBrush(Qt::NoBrush);
    p.drawPath(rounded(well, 6));
    return image;
}

// A raised button: vertical gradient, a glossy top half, a highlight line inside the top
// edge and a darker bottom lip. Corners stay within 10 px so a nine-slice grid with 10-px
// edges stretches it cleanly.
QImage button(int w, int h, QColor top, QColor bottom, QColor lip)
{
    QImage image = canvas(w, h);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal radius = 8;
    p.fillPath(rounded(QRectF(0, 0, w, h), radius), lip);

    const QRectF face(0, 0, w, h - 2);
    QLinearGradient fill(0, 0, 0, h);
    fill.setColorAt(0, top);
    fill.setColorAt(1, bottom);
    p.fillPath(rounded(face, radius), fill);

    p.save();
    p.setClipPath(rounded(face, radius));
    QLinearGradient gloss(0, 0, 0, h / 2.0);
    gloss.setColorAt(0, QColor(255, 255, 255, 46));
    gloss.setColorAt(1, QColor(255, 255, 255, 8));
    p.fillRect(QRectF(0, 0, w, h / 2.0), gloss);
    p.restore();

    p.setPen(QPen(QColor(255, 255, 255, 90), 1));
    p.setBrush(Qt::NoBrush);
    p.drawLine(QPointF(radius, 1.5), QPointF(w - radius, 1.5));
    return image;
}

struct Skin {
    const char* name;
    std::function<QImage()> draw;
};

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT_DIR\n", argv[0]);
        return 2;
    }
    const QDir out(QString::fromLocal8Bit(argv[1]));
    if (!out.mkpath(QStringLiteral("."))) {
        std::fprintf(stderr, "skinpainter: cannot create %s\n", argv[1]);
        return 1;
    }

    const Skin skins[] = {
        {"toolbar_btn_exit_focused", background},
        {"bgPanelHome", panel},
        {"joinIconName", [] { return icon(personGlyph); }},
        {"joinIconPsd", [] { return icon(lockGlyph); }},
        {"meetingTopic", [] { return icon(serverGlyph); }},
        {"textinput", textInput},
        {"logo_button_click",
            [] { return button(366, 50, palette::accentLight, palette::accent, palette::accentDark); }},
        {"button_login_username",
            [] { return button(150, 50, palette::slate, palette::slateDark, QColor(0x52, 0x5d, 0x70)); }},
    };
    for (const Skin& skin : skins) {
        const QString file = out.filePath(QString::fromLatin1(skin.name) + QStringLiteral(".png"));
        if (!skin.draw().convertToFormat(QImage::Format_ARGB32).save(file, "PNG")) {
            std::fprintf(stderr, "skinpainter: cannot write %s\n", qPrintable(file));
            return 1;
        }
    }
    return 0;
}
