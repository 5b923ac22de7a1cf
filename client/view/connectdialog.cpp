/*
 * Collects a server address and a player name, keeping both fields to text that code page 932 can
 * hold. Each edit is checked as it happens and undone from the last accepted text, so m_lastName
 * and m_lastAddress must follow every accepted change, including a server picked from the list.
 * Servers found by the browser refill the drop-down without disturbing the typed address. On
 * connecting, the name is checked once more, and the request goes to the handler if one is set;
 * otherwise the dialog is accepted. With a handler, its owner closes the dialog or calls
 * showConnecting(false) for another try.
 */
#include "connectdialog.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalBlocker>

#include "clientids.h"
#include "gameclient.h"
#include "numora/text.h"
#include "numora/widgets.h"

namespace numora::client {

namespace {

// The first character of the text that code page 932 cannot hold.
QString firstBadCharacter(const QString& text) {
    for (int i = 0; i < text.size(); ++i) {
        // A character outside the basic plane takes two UTF-16 units and must be tested and
        // reported as one. A high surrogate at the very end is taken alone.
        const int length = text.at(i).isHighSurrogate() && i + 1 < text.size() ? 2 : 1;
        const QString one = text.mid(i, length);
        if (!widgets::toCp932(one))
            return one;
        // The loop adds the other step itself, so a pair moves on by two in total.
        i += length - 1;
    }
    return {};
}

void refuseCharacter(QWidget* parent, const QString& bad) {
    widgets::showBox(QMessageBox::Warning, QStringLiteral("通信設定"),
                     QStringLiteral("「%1」は使えない文字です。\n"
                                    "Shift-JIS（CP932）で表せる文字だけを入力して下さい。")
                         .arg(bad),
                     parent);
}

}  // namespace

CConnectDialog::CConnectDialog(MessageBoxes& boxes, const ConnectRequest& kept, int discoveryPort,
                               discovery::Reach reach, QWidget* parent)
    : QDialog(parent), m_boxes(boxes) {
    setWindowTitle(QStringLiteral("通信設定"));
    setFont(widgets::dialogFont(8));
    // Dialog units are derived from the font, so the font has to be set before anything is
    // measured.
    const widgets::DialogUnits du(font());
    setFixedSize(du.size(147, 75));

    auto label = [&](const QString& text, int x, int y, int w, int h, Qt::Alignment align) {
        auto* l = new QLabel(text, this);
        l->setTextFormat(Qt::PlainText);
        l->setAlignment(align | Qt::AlignVCenter);
        l->setGeometry(du.rect(x, y, w, h));
        return l;
    };
    label(QStringLiteral("接続先IPアドレス："), 7, 7, 64, 12, Qt::AlignLeft);
    m_addressBox = new QComboBox(this);
    m_addressBox->setEditable(true);
    // Without this, pressing Enter in the field would add the typed text to the list of servers.
    m_addressBox->setInsertPolicy(QComboBox::NoInsert);
    m_addressBox->setGeometry(du.rect(73, 7, 64, 12));
    m_addressEdit = m_addressBox->lineEdit();
    widgets::setControlId(m_addressEdit, ids::kAddressEdit);
    m_addressEdit->setMaxLength(GameClient::kAddressChars);
    m_addressEdit->setText(widgets::fromCp932(kept.address));
    // Read back from the field, because the length limit may have shortened the kept address.
    m_lastAddress = m_addressEdit->text();

    // Wider than the template's 56 units: the Japanese font here is wider than the
    // original one, and the label has room up to the edit.
    label(QStringLiteral("プレイヤーネーム："), 7, 23, 64, 12, Qt::AlignLeft);
    m_nameEdit = new QLineEdit(widgets::fromCp932(kept.name), this);
    // The starting point for undoing the first edit. The field gets no maximum length, since the
    // limit is in bytes and not in characters.
    m_lastName = m_nameEdit->text();
    widgets::setControlId(m_nameEdit, ids::kNameEdit);
    m_nameEdit->setGeometry(du.rect(72, 23, 66, 12));
    label(QStringLiteral("(半角６文字まで）"), 7, 34, 59, 8, Qt::AlignHCenter);

    auto* connectButton = m_connectButton = new QPushButton(QStringLiteral("接続"), this);
    widgets::setControlId(connectButton, ids::kConnectButton);
    connectButton->setGeometry(du.rect(49, 54, 50, 14));
    connectButton->setDefault(true);
    connectButton->setAutoDefault(true);

    // textEdited is emitted for the user's edits but not for setText(), so the handlers can
    // restore a field without being called again.
    connect(m_nameEdit, &QLineEdit::textEdited, this, &CConnectDialog::nameEdited);
    connect(m_addressEdit, &QLineEdit::textEdited, this, &CConnectDialog::addressEdited);
    connect(connectButton, &QPushButton::clicked, this, &CConnectDialog::connectPressed);
    // activated also reports picking the current entry again, which currentIndexChanged does not.
    // A pick that changes the index runs serverChosen() twice with the same result.
    connect(m_addressBox, &QComboBox::activated, this, &CConnectDialog::serverChosen);
    connect(m_addressBox, &QComboBox::currentIndexChanged, this, &CConnectDialog::serverChosen);
    m_nameEdit->setFocus();
    // A kept name is replaced by what is typed, as a fresh one would be.
    m_nameEdit->selectAll();

    if (discoveryPort > 0 && reach != discovery::Reach::Off) {
        // Looking never holds the dialog up: answers fill the list as they come.
        m_browser =
            new discovery::DiscoveryBrowser(static_cast<quint16>(discoveryPort), reach, this);
        connect(m_browser, &discovery::DiscoveryBrowser::serversChanged, this,
                [this] { showServers(m_browser->servers()); });
        // Started after the connection above is made, so that no change of the list goes unheard.
        m_browser->start();
    }
}

QString CConnectDialog::entryText(const discovery::FoundServer& server) {
    const QString state = server.info.running
                              ? QStringLiteral("ゲーム中")
                              : QStringLiteral("参加 %1/4").arg(server.info.players);
    // The three texts are filled in by a single arg() call, so a "%2" inside a server's name is
    // not mistaken for a placeholder.
    return QStringLiteral("%1  %2  %3")
        .arg(widgets::fromCp932(server.info.name), server.address, state);
}

void CConnectDialog::showServers(const std::vector<discovery::FoundServer>& servers) {
    // An unchanged answer leaves the list alone, even while the player has it open.
    if (servers == m_shown)
        return;
    m_shown = servers;
    // Refilling the list must not touch what the player has typed.
    const QString typed = m_addressEdit->text();
    const int cursor = m_addressEdit->cursorPosition();
    // Clearing and filling the box changes its current index. Unblocked, that would call
    // serverChosen() and put a server's address over the typed one.
    const QSignalBlocker block(m_addressBox);
    m_addressBox->clear();
    for (const discovery::FoundServer& server : servers)
        m_addressBox->addItem(entryText(server), server.address);
    m_addressBox->setCurrentIndex(-1);
    // The entries are wider than the field: the list opens as wide as they are.
    int widest = 0;
    for (int i = 0; i < m_addressBox->count(); ++i)
        widest = std::max(widest, m_addressBox->fontMetrics().horizontalAdvance(
                                      m_addressBox->itemText(i)));
    m_addressBox->view()->setMinimumWidth(widest + 24);
    // The box has emptied its edit along the way. setText() leaves the cursor at the end, so the
    // position is restored after the text.
    m_addressEdit->setText(typed);
    m_addressEdit->setCursorPosition(cursor);
}

void CConnectDialog::serverChosen(int index) {
    // An index of -1 means that no entry is selected.
    if (index < 0 || index >= m_addressBox->count())
        return;
    const QString address = m_addressBox->itemData(index).toString();
    // The box puts the whole entry, with name and state, into the edit; only the address belongs
    // there. setText() does not trigger addressEdited(), so m_lastAddress is updated by hand.
    m_addressEdit->setText(address);
    m_lastAddress = address;
}

void CConnectDialog::nameEdited(const QString& text) {
    const QString bad = firstBadCharacter(text);
    auto encoded = widgets::toCp932(text);
    // Counts encoded bytes: three full-width characters make six and pass, a fourth makes eight.
    // The whole edit is refused, a paste included; excess length is undone silently, an unusable
    // character is also reported.
    if (!bad.isEmpty() || !encoded || encoded->size() > GameClient::kNameBytes) {
        // The edit keeps what it had: a seventh byte cannot be typed.
        const int cursor =
            std::max<int>(0, m_nameEdit->cursorPosition() - int(text.size() - m_lastName.size()));
        m_nameEdit->setText(m_lastName);
        // Puts the cursor back where it was before the edit: with "abcdef" and a letter typed
        // after "c", the cursor is at 4 and the text one longer, so it returns to 3.
        m_nameEdit->setCursorPosition(std::min<int>(cursor, m_lastName.size()));
        if (!bad.isEmpty())
            refuseCharacter(this, bad);
        return;
    }
    m_lastName = text;
}

// The field's own maximum length limits the address, so only the characters need checking here.
void CConnectDialog::addressEdited(const QString& text) {
    const QString bad = firstBadCharacter(text);
    if (!bad.isEmpty()) {
        m_addressEdit->setText(m_lastAddress);
        refuseCharacter(this, bad);
        return;
    }
    m_lastAddress = text;
}

void CConnectDialog::connectPressed() {
    // A name that cannot be encoded becomes empty and is then refused like an empty one.
    const std::string name = widgets::toCp932(m_nameEdit->text()).value_or(std::string());
    if (auto refusal = GameClient::nameRefusal(name)) {
        m_boxes.info(*refusal);
        return;
    }
    // Stored after the check, so a refused name leaves the earlier result untouched.
    m_name = name;
    m_address = widgets::toCp932(m_addressEdit->text()).value_or(std::string());
    // With a handler the dialog is not accepted here, because the connection may still fail and
    // the player needs the fields for another try.
    if (m_connect)
        m_connect(ConnectRequest{m_address, m_name});
    else
        accept();
}

void CConnectDialog::showConnecting(bool connecting) {
    m_connecting = connecting;
    // The title says it too: it shows in the task bar, and a test can see it.
    setWindowTitle(connecting ? QStringLiteral("通信設定 - 接続中…") : QStringLiteral("通信設定"));
    m_connectButton->setText(connecting ? QStringLiteral("接続中…") : QStringLiteral("接続"));
    // Disabling the controls singly prevents a second request, while the dialog itself can still
    // be closed.
    m_connectButton->setEnabled(!connecting);
    m_addressBox->setEnabled(!connecting);
    m_nameEdit->setEnabled(!connecting);
    if (connecting) {
        setCursor(Qt::BusyCursor);
    } else {
        unsetCursor();
        // A disabled field loses the focus, so it is given back once typing is possible again.
        m_nameEdit->setFocus();
    }
}

void CConnectDialog::selectName() {
    m_nameEdit->setFocus(Qt::OtherFocusReason);
    m_nameEdit->selectAll();
}

}  // namespace numora::client
