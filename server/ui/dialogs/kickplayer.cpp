/*
 * Offers the names that releaseCandidates picks from the four places and stores the one the
 * operator confirms. The list rows follow m_names one to one, so the current row serves as an
 * index into it. The question itself is asked by confirmRelease when OK is pressed.
 */
#include "kickplayer.h"

#include <QLabel>
#include <QListWidget>
#include <QPushButton>

#include "dialoglayout.h"
#include "kickrules.h"

namespace numora::server {

CKickPlayer::CKickPlayer(const std::array<std::string, 4>& slotNames, MessageBoxes& boxes,
                         QWidget* parent)
    : QDialog(parent), m_boxes(boxes), m_names(releaseCandidates(slotNames)) {
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    TemplateLayout layout(this, QStringLiteral("プレイヤーの参加状態の解除"), 150, 100);
    layout.place(new QLabel(QStringLiteral("次のプレイヤーの参加状態を解除する。")), 0, 7, 7, 136,
                 8);
    m_list = layout.place(new QListWidget, kList, 31, 29, 48, 64);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    for (const std::string& name : m_names)
        m_list->addItem(widgets::fromCp932(name));
    // With the first name chosen beforehand, OK works without a click in the list. An empty list
    // keeps the current row at -1.
    if (!m_names.empty())
        m_list->setCurrentRow(0);

    auto* ok = layout.place(new QPushButton(QStringLiteral("OK")), 1, 93, 61, 50, 14);
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &CKickPlayer::accept);
    auto* cancel = layout.place(new QPushButton(QStringLiteral("キャンセル")), 2, 93, 79, 50, 14);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

void CKickPlayer::accept() {
    const auto chosen = confirmRelease(m_names, m_list->currentRow(), m_boxes);
    // Without a confirmed name the dialog closes as cancelled instead of going back to the list,
    // and no earlier name is left behind.
    if (!chosen) {
        m_chosen.clear();
        reject();
        return;
    }
    m_chosen = *chosen;
    QDialog::accept();
}

}  // namespace numora::server
