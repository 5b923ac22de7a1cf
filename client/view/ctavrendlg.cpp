#include "ctavrendlg.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QContextMenuEvent>
#include <QGroupBox>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QProxyStyle>
#include <QPushButton>
#include <QScreen>
#include <QStyleOptionGroupBox>
#include <QTimer>
#include <algorithm>
#include <array>

#include "chartwindow.h"
#include "clientids.h"
#include "connectdialog.h"
#include "numora/typingmark.h"
#include "numora/widgets.h"

namespace numora::client {

namespace {

using widgets::DialogUnits;
using widgets::setControlId;

// Button and group box titles treat "&" as a mnemonic; texts from the server
// must show as they are.
QString literalTitle(const QString& text) {
    QString out = text;
    return out.replace(QLatin1Char('&'), QStringLiteral("&&"));
}

QString unliteralTitle(const QString& text) {
    QString out = text;
    return out.replace(QStringLiteral("&&"), QStringLiteral("&"));
}

// The style sizes a group box title by the ink of its glyphs, and clips the
// title to that size. Full-width brackets have ink on one half of their cell
// only, so an empty panel's "【 】" lost its closing bracket. Titles get at
// least the width their text advances.
class WholeTitleStyle : public QProxyStyle {
  public:
    QRect subControlRect(ComplexControl control, const QStyleOptionComplex* option,
                         SubControl subControl, const QWidget* widget) const override {
        QRect rect = QProxyStyle::subControlRect(control, option, subControl, widget);
        if (control != CC_GroupBox || subControl != SC_GroupBoxLabel)
            return rect;
        const auto* box = qstyleoption_cast<const QStyleOptionGroupBox*>(option);
        if (!box)
            return rect;
        const int advance = box->fontMetrics.size(Qt::TextShowMnemonic, box->text).width() + 2;
        if (rect.width() < advance)
            rect.setWidth(std::min(advance, option->rect.right() - rect.left() + 1));
        return rect;
    }
};

// Makes a label answer a click as the given button does: pressed and let go
// inside the label with the left button.
class ClickForwarder : public QObject {
  public:
    ClickForwarder(QAbstractButton* button, QObject* parent) : QObject(parent), m_button(button) {}

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        auto* widget = qobject_cast<QWidget*>(watched);
        if (!widget)
            return false;
        if (event->type() == QEvent::MouseButtonPress) {
            auto* mouse = static_cast<QMouseEvent*>(event);
            m_pressed = mouse->button() == Qt::LeftButton;
            return m_pressed;
        }
        if (event->type() == QEvent::MouseButtonRelease) {
            auto* mouse = static_cast<QMouseEvent*>(event);
            if (mouse->button() != Qt::LeftButton)
                return false;
            const bool click = m_pressed && widget->rect().contains(mouse->position().toPoint());
            m_pressed = false;
            if (click && m_button->isEnabled())
                m_button->click();
            return true;
        }
        return false;
    }

  private:
    QAbstractButton* m_button;
    bool m_pressed = false;
};

// The window's parts as the dialog template places them, in dialog units,
// with the template's fonts scaled to this screen's units.
class TemplateParts {
  public:
    TemplateParts(QDialog* dialog, const DialogUnits& du) : m_dialog(dialog), m_du(du) {
        // Pixel sizes of the template's fonts were chosen for 1.5 pixels per dialog
        // unit; scale them with the narrower of our units so texts keep fitting.
        const QSize unitProbe = du.size(400, 800);
        m_scale = std::min(unitProbe.width() / 400.0, unitProbe.height() / 800.0) / 1.5;
        font40 = bigFont(40, false);
        font20 = bigFont(20, false);
        font20Bold = bigFont(20, true);
        font22Bold = bigFont(22, true);
        m_titleStyle = new WholeTitleStyle;
        m_titleStyle->setParent(dialog);
    }

    QGroupBox* group(int id, const QString& title, int x, int y, int w, int h) const {
        auto* box = new QGroupBox(title, m_dialog);
        box->setStyle(m_titleStyle);
        if (id >= 0)
            setControlId(box, id);
        box->setGeometry(m_du.rect(x, y, w, h));
        return box;
    }
    QLabel* label(int id, const QString& text, int x, int y, int w, int h,
                  Qt::Alignment align) const {
        auto* l = new QLabel(m_dialog);
        l->setTextFormat(Qt::PlainText);
        l->setText(text);
        if (id >= 0)
            setControlId(l, id);
        l->setAlignment(align | Qt::AlignVCenter);
        l->setGeometry(m_du.rect(x, y, w, h));
        return l;
    }
    QPushButton* button(int id, const QString& text, int x, int y, int w, int h) const {
        auto* b = new QPushButton(text, m_dialog);
        setControlId(b, id);
        b->setGeometry(m_du.rect(x, y, w, h));
        b->setAutoDefault(false);
        b->setFocusPolicy(Qt::NoFocus);
        return b;
    }
    QCheckBox* checkBox(int id, const QString& text, int x, int y, int w, int h) const {
        auto* box = new QCheckBox(text, m_dialog);
        setControlId(box, id);
        box->setGeometry(m_du.rect(x, y, w, h));
        box->setFocusPolicy(Qt::NoFocus);
        return box;
    }

    QFont font40;
    QFont font20;
    QFont font20Bold;
    QFont font22Bold;

  private:
    QFont bigFont(int cellHeight, bool bold) const {
        QFont f = widgets::monospaceFont(9);
        f.setPixelSize(std::max(8, static_cast<int>(cellHeight * m_scale * 0.82)));
        f.setBold(bold);
        return f;
    }

    QDialog* m_dialog;
    const DialogUnits& m_du;
    double m_scale = 1;
    WholeTitleStyle* m_titleStyle = nullptr;
};

// The frames come first, so that the lines on them stay on top.
void addFrames(const TemplateParts& parts) {
    parts.group(-1, QStringLiteral("問題ウィンドウ"), 15, 8, 289, 200);
    parts.group(ids::kTimeGroup, QStringLiteral("制限時間"), 312, 7, 64, 53);
    parts.group(-1, QStringLiteral("問題レベル"), 377, 7, 64, 53);
    parts.group(-1, QStringLiteral("難易度"), 442, 7, 64, 53);
    parts.group(ids::kJudgeGroup, QStringLiteral("早押し判定結果"), 312, 64, 266, 87);
    parts.group(-1, QStringLiteral("得点差"), 312, 153, 266, 62);
    const QString places[] = {QStringLiteral("１位"), QStringLiteral("２位"),
                              QStringLiteral("３位"), QStringLiteral("４位")};
    const int gridX[] = {312, 380, 448, 516};
    for (int p = 0; p < 4; ++p)
        parts.group(-1, places[p], gridX[p], 163, 61, 49);
    const int panelX[] = {9, 153, 295, 440};
    for (int s = 0; s < 4; ++s)
        parts.group(ids::kPanel0 + s, QStringLiteral("【 】"), panelX[s], 218, 140, 97);
}

// The question, and the four answer buttons with the choice under each; the buttons.
std::array<QPushButton*, 4> addQuestionArea(const TemplateParts& parts) {
    parts.label(ids::kHeaderLine, QStringLiteral("問題"), 19, 16, 279, 17, Qt::AlignHCenter)
        ->setFont(parts.font20Bold);
    parts
        .label(ids::kQuestionLine, QStringLiteral("？　＋　？　＝　？？"), 19, 35, 279, 18,
               Qt::AlignHCenter)
        ->setFont(parts.font22Bold);
    const QString buttonTexts[] = {
        QStringLiteral("【　１ (Z)　】"), QStringLiteral("【　２ (X)　】"),
        QStringLiteral("【　３ (C)　】"), QStringLiteral("【　４ (V)　】")};
    const int buttonY[] = {55, 93, 131, 169};
    const int choiceY[] = {74, 112, 151, 188};
    const int choiceH[] = {20, 19, 18, 18};
    std::array<QPushButton*, 4> buttons{};
    for (int k = 0; k < 4; ++k) {
        QPushButton* b =
            parts.button(ids::kAnswerButtons[k], buttonTexts[k], 105, buttonY[k], 109, 16);
        b->setFlat(true);
        buttons[static_cast<std::size_t>(k)] = b;
        QLabel* line = parts.label(ids::kChoiceLine0 + k, QStringLiteral("？"), 19, choiceY[k], 279,
                                   choiceH[k], Qt::AlignHCenter);
        line->setFont(parts.font20Bold);
        // The big number under a button is what a player aims at: a click on
        // it counts as a click on the button above it.
        line->installEventFilter(new ClickForwarder(b, line));
    }
    return buttons;
}

// Time, level, difficulty.
void addTimeLevelAndDifficulty(const TemplateParts& parts) {
    parts.label(ids::kTimeField, QStringLiteral("10"), 321, 22, 27, 26, Qt::AlignRight)
        ->setFont(parts.font40);
    parts.label(ids::kTimeUnit, QStringLiteral("秒"), 357, 31, 14, 15, Qt::AlignLeft)
        ->setFont(parts.font20);
    parts.label(ids::kLevelUnit, QStringLiteral("Lv."), 388, 28, 14, 15, Qt::AlignLeft)
        ->setFont(parts.font20);
    parts.label(ids::kLevelField, QStringLiteral("1"), 407, 21, 26, 23, Qt::AlignLeft)
        ->setFont(parts.font40);
    parts.label(ids::kPointsField, QStringLiteral("0 pts."), 382, 47, 53, 8, Qt::AlignHCenter);
    parts.label(ids::kDifficultyField, QStringLiteral("0"), 460, 18, 27, 22, Qt::AlignHCenter)
        ->setFont(parts.font40);
    parts.label(ids::kBonusField, QStringLiteral("x 1.0"), 452, 48, 44, 8, Qt::AlignHCenter);
}

struct Commands {
    QPushButton* chat;
    QPushButton* leave;
};

// The column at the top right: a new chat, leaving, and the automatic activation.
Commands addCommands(const TemplateParts& parts) {
    QPushButton* chat =
        parts.button(ids::kOpenChat, QStringLiteral("Chatを新たに開く"), 509, 7, 69, 14);
    QPushButton* leave = parts.button(ids::kLeave, QStringLiteral("退出する"), 509, 23, 69, 14);
    QCheckBox* autoActive =
        parts.checkBox(ids::kAutoActive, QStringLiteral("自動アクティブ"), 509, 52, 72, 10);
    // The template's column was laid out for a narrower face.
    for (QWidget* w : std::initializer_list<QWidget*>{chat, leave, autoActive})
        widgets::fitFontToWidth(w);
    return {chat, leave};
}

// The judge lines and the grid of places.
void addJudgeLinesAndGrid(const TemplateParts& parts) {
    // A little wider than the template (251 units): a full roulette summary line
    // must fit within the frame in this font.
    for (int k = 0; k < 4; ++k) {
        parts.label(ids::kJudgeLine0 + k, QString(), 318, 78 + 18 * k, 258, 8, Qt::AlignLeft);
    }
    const int gridLabelX[] = {318, 385, 453, 521};
    for (int p = 0; p < 4; ++p) {
        parts.label(ids::kGridName0 + p, QString(), gridLabelX[p], 174, 49, 17, Qt::AlignHCenter)
            ->setFont(parts.font20);
        parts.label(ids::kGridDiff0 + p, QString(), gridLabelX[p], 193, 49, 17, Qt::AlignHCenter)
            ->setFont(parts.font20);
    }
}

// Player panels: status, rest, bonus, score and time correction per slot.
void addPlayerPanels(const TemplateParts& parts) {
    struct PanelLine {
        int ids[4];
        int x[4];
        int y[4];
        const char16_t* initial;
    };
    const PanelLine lines[] = {
        {{1118, 1119, 1120, 1121}, {16, 160, 301, 445}, {228, 227, 228, 228}, u""},
        {{1112, 1127, 1131, 1135}, {16, 159, 302, 445}, {240, 241, 241, 241}, u""},
        {{1126, 1130, 1134, 1138}, {15, 159, 301, 444}, {251, 252, 252, 252}, u""},
        {{-1, -1, -1, -1}, {16, 159, 302, 445}, {269, 270, 270, 270}, u"【　得点　】"},
        {{1125, 1129, 1133, 1137}, {16, 159, 302, 445}, {278, 279, 279, 279}, u"0"},
        {{-1, -1, -1, -1}, {16, 159, 302, 445}, {289, 289, 290, 289}, u"【　タイム修正　】"},
        {{1113, 1128, 1132, 1136}, {16, 159, 302, 445}, {298, 299, 299, 298}, u"±0.00秒"},
    };
    for (const PanelLine& line : lines) {
        for (int s = 0; s < 4; ++s) {
            parts.label(line.ids[s], QString::fromUtf16(line.initial), line.x[s], line.y[s], 128, 8,
                        Qt::AlignHCenter);
        }
    }
}

}  // namespace

CTavrenDlg::CTavrenDlg(Platform platform, std::filesystem::path workingDirectory, int port,
                       Controls controls, QWidget* parent)
    : QDialog(parent), m_platform(platform), m_dir(workingDirectory), m_port(port) {
    if (controls == Controls::Now)
        build();
    m_core = std::make_unique<GameClient>(
        GameClient::Ports{platform.socket, platform.clock, platform.timers, platform.boxes,
                          platform.sounds, platform.processes, *this},
        std::move(workingDirectory), port);
}

CTavrenDlg::~CTavrenDlg() {
    if (!m_done)
        m_core->windowDestroyed();
}

bool CTavrenDlg::initialise() {
    return runConnectDialog(GameClient::lastConnection(m_dir), false);
}

bool CTavrenDlg::runConnectDialog(const ConnectRequest& kept, bool selectName) {
    CConnectDialog dialog(m_platform.boxes, kept, m_port, m_discovery, this);
    if (selectName)
        dialog.selectName();
    // The dialog stays while the connection is being made, so that the player
    // sees it and can give up; the window shows only once the connection is up.
    dialog.setConnect([this, &dialog](const ConnectRequest& request) {
        if (!m_built)
            build();
        // A frame the window manager has not reported yet counts as none.
        const QSize extra = dialog.frameGeometry().size() - dialog.size();
        m_frameExtra = QSize(std::clamp(extra.width(), 0, 64), std::clamp(extra.height(), 0, 64));
        // Where the window will be must be known before it shows: the chat
        // opens beside it as the connection comes up. A saved place wins.
        if (!testAttribute(Qt::WA_Moved))
            placeAboveTheChat(dialog);
        m_core->start(request);
        if (m_core->connectStage() == ConnectStage::Connecting)
            dialog.showConnecting(true);
    });
    m_connectDialog = &dialog;
    const bool connected = dialog.exec() == QDialog::Accepted;
    m_connectDialog = nullptr;
    if (!connected) {
        if (m_core->connectStage() == ConnectStage::Connecting)
            m_core->cancelConnect();
        else
            m_core->start(std::nullopt);
        return false;
    }
    return !m_core->ended();
}

void CTavrenDlg::placeAboveTheChat(const QWidget& of) {
    QScreen* screen = of.screen();
    if (!screen)
        return;
    // Across the middle and at the top of the free area: the chat opens below.
    const QRect area = screen->availableGeometry();
    const QSize frame = size() + m_frameExtra;
    move(std::max(area.left(), area.center().x() - frame.width() / 2), area.top());
}

void CTavrenDlg::connectSettled() {
    if (!m_connectDialog)
        return;
    // A failure has been told by now; the dialog takes a new try with what was typed.
    if (m_core->connectStage() == ConnectStage::Connected)
        m_connectDialog->accept();
    else
        m_connectDialog->showConnecting(false);
}

void CTavrenDlg::connectAgain(const ConnectRequest& kept, bool nameTaken) {
    // After the handler that asked for it: the dialog is modal, and nothing
    // waiting on the socket's handler may wait for it.
    QTimer::singleShot(0, this, [this, kept, nameTaken] {
        // The window stays as it is under the dialog: hiding it would end its
        // modal loop, and with it the program.
        if (m_done)
            return;
        if (!runConnectDialog(kept, nameTaken))
            done(0);
    });
}

void CTavrenDlg::endChats() {
    if (m_endChats)
        m_endChats();
}

void CTavrenDlg::build() {
    m_built = true;
    setWindowTitle(QStringLiteral("Numora"));
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    // The template's font is a monospaced one; the judge lines line up in it.
    const QFont dialogFont = widgets::monospaceFont(9);
    setFont(dialogFont);
    const DialogUnits du(dialogFont);
    setFixedSize(du.size(585, 321));

    // In the template's order: a part made later lies over one made before.
    const TemplateParts parts(this, du);
    addFrames(parts);
    const std::array<QPushButton*, 4> answers = addQuestionArea(parts);
    for (int k = 0; k < 4; ++k) {
        connect(answers[static_cast<std::size_t>(k)], &QPushButton::clicked, this,
                [this, k] { m_core->answer(k); });
    }
    addTimeLevelAndDifficulty(parts);
    const Commands commands = addCommands(parts);
    connect(commands.chat, &QPushButton::clicked, this, [this] { m_core->openChat(); });
    connect(commands.leave, &QPushButton::clicked, this, [this] { m_core->leave(); });
    addJudgeLinesAndGrid(parts);
    addPlayerPanels(parts);
}

// --- ControlView ----------------------------------------------------------

void CTavrenDlg::setEnabled(int id, bool enabled) {
    if (QWidget* w = widgets::findControl(this, id))
        w->setEnabled(enabled);
}

void CTavrenDlg::setText(int id, const std::string& text) {
    QWidget* w = widgets::findControl(this, id);
    const QString value = widgets::fromCp932(text);
    if (auto* box = qobject_cast<QGroupBox*>(w)) {
        box->setTitle(literalTitle(value));
    } else if (auto* button = qobject_cast<QAbstractButton*>(w)) {
        button->setText(literalTitle(value));
    } else if (auto* label = qobject_cast<QLabel*>(w)) {
        label->setTextFormat(Qt::PlainText);
        label->setText(value);
    }
}

std::string CTavrenDlg::text(int id) {
    QWidget* w = widgets::findControl(this, id);
    QString value;
    if (auto* box = qobject_cast<QGroupBox*>(w))
        value = unliteralTitle(box->title());
    else if (auto* button = qobject_cast<QAbstractButton*>(w))
        value = unliteralTitle(button->text());
    else if (auto* label = qobject_cast<QLabel*>(w))
        value = label->text();
    return widgets::toCp932(value).value_or(std::string());
}

void CTavrenDlg::setChecked(int id, bool checked) {
    if (auto* b = qobject_cast<QAbstractButton*>(widgets::findControl(this, id)))
        b->setChecked(checked);
}

bool CTavrenDlg::isChecked(int id) {
    auto* b = qobject_cast<QAbstractButton*>(widgets::findControl(this, id));
    return b && b->isChecked();
}

void CTavrenDlg::setTextColour(int id, std::optional<Colour> colour) {
    QWidget* w = widgets::findControl(this, id);
    if (!w)
        return;
    QPalette palette = this->palette();
    if (colour)
        palette.setColor(QPalette::WindowText, QColor(colour->r, colour->g, colour->b));
    w->setPalette(palette);
}

void CTavrenDlg::repaint() {
    QWidget::repaint();
}

void CTavrenDlg::bringToFront(bool takeKeyboard) {
    if (isMinimized())
        showNormal();
    raise();
    if (takeKeyboard)
        activateWindow();
}

bool CTavrenDlg::chatBeingTyped() {
    return typingmark::typing(m_dir, typingmark::systemMs());
}

void CTavrenDlg::endWindow() {
    done(0);
}

std::optional<WindowRect> CTavrenDlg::windowRect() {
    if (isMinimized())
        return std::nullopt;
    QRect r = frameGeometry();
    // Not on screen yet (the chat opens as the connection comes up): the frame
    // will be as wide as the connect dialog's was.
    if (!isVisible())
        r.setSize(size() + m_frameExtra);
    return WindowRect{r.left(), r.top(), r.left() + r.width(), r.top() + r.height()};
}

void CTavrenDlg::moveWindow(const WindowRect& rect) {
    // The window keeps its fixed size; a position that no screen shows any more
    // (a monitor was removed) falls back to the default placement.
    const QPoint topLeft(rect.left, rect.top);
    for (QScreen* screen : QGuiApplication::screens()) {
        // The screen is moved rather than the point: a stored position may be
        // anything an int holds.
        if (screen->availableGeometry().translated(-20, -20).contains(topLeft)) {
            move(topLeft);
            return;
        }
    }
}

void CTavrenDlg::done(int result) {
    if (!m_done) {
        m_done = true;
        m_core->windowDestroyed();
    }
    QDialog::done(result);
}

void CTavrenDlg::keyPressEvent(QKeyEvent* event) {
    static const int keys[] = {Qt::Key_Z, Qt::Key_X, Qt::Key_C, Qt::Key_V};
    const Qt::KeyboardModifiers held =
        event->modifiers() &
        (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    for (int k = 0; k < 4; ++k) {
        if (event->key() != keys[k])
            continue;
        if (held == Qt::NoModifier && !event->isAutoRepeat())
            m_core->answer(k);
        event->accept();
        return;
    }
    // Esc and Enter must not end the game by accident; the close box does.
    if (event->key() == Qt::Key_Escape || event->key() == Qt::Key_Return ||
        event->key() == Qt::Key_Enter) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

std::unique_ptr<QMenu> CTavrenDlg::contextMenu() {
    auto menu = std::make_unique<QMenu>(this);
    // The chart lives in the menu, so the window's layout stays as it is.
    QAction* chart = menu->addAction(QStringLiteral("グラフ(&G)..."));
    chart->setObjectName(QStringLiteral("chartAction"));
    chart->setEnabled(m_core && m_core->chartAvailable());
    connect(chart, &QAction::triggered, this, [this] { showChart(); });
    menu->addSeparator();
    // Stands in for the window menu's about item.
    QAction* about = menu->addAction(QStringLiteral("バージョン情報 Numora・Client(&A)..."));
    connect(about, &QAction::triggered, this,
            [this] { widgets::showAboutBox(this, QStringLiteral("バージョン情報 Numora")); });
    return menu;
}

ChartWindow* CTavrenDlg::showChart() {
    if (!m_core || !m_core->chartAvailable())
        return nullptr;
    // A later game's results bring a new picture.
    delete m_chart;
    m_chart = new ChartWindow(m_core->raceChart(), this);
    // Beside the game window, so that the ranking stays in sight; its frame
    // is taken to be as thick as the game window's.
    m_chart->adjustSize();
    const QRect game = frameGeometry();
    const QSize frame = game.size() - geometry().size();
    if (const QScreen* screen = this->screen())
        m_chart->move(besideWindow(game, m_chart->size() + frame, screen->availableGeometry()));
    m_chart->show();
    m_chart->raise();
    m_chart->activateWindow();
    return m_chart;
}

void CTavrenDlg::contextMenuEvent(QContextMenuEvent* event) {
    contextMenu()->exec(event->globalPos());
}

}  // namespace numora::client
