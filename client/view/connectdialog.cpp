#include "connectdialog.h"

#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>

#include "clientids.h"
#include "gameclient.h"
#include "numora/text.h"
#include "numora/widgets.h"

namespace numora::client {

namespace {

// The first character of the text that code page 932 cannot hold.
QString firstBadCharacter(const QString& text) {
    for (int i = 0; i < text.size(); ++i) {
        const int length = text.at(i).isHighSurrogate() && i + 1 < text.size() ? 2 : 1;
        const QString one = text.mid(i, length);
        if (!widgets::toCp932(one))
            return one;
        i += length - 1;
    }
    return {};
}

void refuseCharacter(QWidget* parent, const QString& bad) {
    QMessageBox box(QMessageBox::Warning, QStringLiteral("通信設定"),
                    QStringLiteral("「%1」は使えない文字です。\n"
                                   "Shift-JIS（CP932）で表せる文字だけを入力して下さい。")
                        .arg(bad),
                    QMessageBox::Ok, parent);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

}  // namespace

CConnectDialog::CConnectDialog(MessageBoxes& boxes, QWidget* parent)
    : QDialog(parent), m_boxes(boxes) {
    setWindowTitle(QStringLiteral("通信設定"));
    setFont(widgets::dialogFont(8));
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
    m_addressEdit = new QLineEdit(QStringLiteral("localhost"), this);
    widgets::setControlId(m_addressEdit, ids::kAddressEdit);
    m_addressEdit->setMaxLength(GameClient::kAddressChars);
    m_addressEdit->setGeometry(du.rect(73, 7, 64, 12));
    m_lastAddress = m_addressEdit->text();

    // Wider than the template's 56 units: the Japanese font here is wider than the
    // original one, and the label has room up to the edit.
    label(QStringLiteral("プレイヤーネーム："), 7, 23, 64, 12, Qt::AlignLeft);
    m_nameEdit = new QLineEdit(this);
    widgets::setControlId(m_nameEdit, ids::kNameEdit);
    m_nameEdit->setGeometry(du.rect(72, 23, 66, 12));
    label(QStringLiteral("(半角６文字まで）"), 7, 34, 59, 8, Qt::AlignHCenter);

    auto* connectButton = new QPushButton(QStringLiteral("接続"), this);
    widgets::setControlId(connectButton, ids::kConnectButton);
    connectButton->setGeometry(du.rect(49, 54, 50, 14));
    connectButton->setDefault(true);
    connectButton->setAutoDefault(true);

    connect(m_nameEdit, &QLineEdit::textEdited, this, &CConnectDialog::nameEdited);
    connect(m_addressEdit, &QLineEdit::textEdited, this, &CConnectDialog::addressEdited);
    connect(connectButton, &QPushButton::clicked, this, &CConnectDialog::connectPressed);
    m_nameEdit->setFocus();
}

void CConnectDialog::nameEdited(const QString& text) {
    const QString bad = firstBadCharacter(text);
    auto encoded = widgets::toCp932(text);
    if (!bad.isEmpty() || !encoded || encoded->size() > GameClient::kNameBytes) {
        // The edit keeps what it had: a seventh byte cannot be typed.
        const int cursor =
            std::max<int>(0, m_nameEdit->cursorPosition() - int(text.size() - m_lastName.size()));
        m_nameEdit->setText(m_lastName);
        m_nameEdit->setCursorPosition(std::min<int>(cursor, m_lastName.size()));
        if (!bad.isEmpty())
            refuseCharacter(this, bad);
        return;
    }
    m_lastName = text;
}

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
    const std::string name = widgets::toCp932(m_nameEdit->text()).value_or(std::string());
    if (auto refusal = GameClient::nameRefusal(name)) {
        m_boxes.info(*refusal);
        return;
    }
    m_name = name;
    m_address = widgets::toCp932(m_addressEdit->text()).value_or(std::string());
    accept();
}

}  // namespace numora::client
