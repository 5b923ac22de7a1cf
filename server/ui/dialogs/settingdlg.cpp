/*
 * Edits one GameSettings value through three drop-down lists and a check box. setValues() turns
 * the values into list positions and accept() turns the positions back into values, both through
 * the helper functions of the setting rules. In between m_values still holds the preset, which is
 * why leaving by Esc or the close box returns it unchanged.
 */
#include "settingdlg.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>

#include "dialoglayout.h"

namespace numora::server {

namespace {

// The label has no parent yet; TemplateLayout::place gives it to the dialog, which then owns it.
QLabel* centredLabel(const QString& text) {
    auto* label = new QLabel(text);
    label->setAlignment(Qt::AlignCenter);
    return label;
}

}  // namespace

CSettingDlg::CSettingDlg(QWidget* parent) : QDialog(parent) {
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    TemplateLayout layout(this, QStringLiteral("ゲーム設定"), 189, 140);

    layout.place(centredLabel(QStringLiteral("【　Numora　ゲーム設定　】")), 0, 7, 10, 175, 10);
    layout.place(centredLabel(QStringLiteral("出題レベル")), 0, 7, 33, 175, 9);
    m_lowest = layout.place(new QComboBox, kLowestList, 32, 46, 48, 13);
    layout.place(centredLabel(QStringLiteral("～")), 0, 80, 47, 22, 10);
    m_highest = layout.place(new QComboBox, kHighestList, 102, 46, 48, 13);
    layout.place(centredLabel(QStringLiteral("レベル毎の出題問題数")), 0, 7, 67, 175, 9);
    m_questions = layout.place(new QComboBox, kQuestionList, 68, 80, 48, 13);
    m_review = layout.place(new QCheckBox(QStringLiteral("復習")), kReviewBox, 68, 99, 60, 10);
    m_review->setToolTip(QStringLiteral("前に間違えた問題を先に出題します"));
    auto* ok = layout.place(new QPushButton(QStringLiteral("OK")), 1, 69, 118, 50, 14);
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);

    const QString digits[] = {QStringLiteral("１"), QStringLiteral("２"), QStringLiteral("３"),
                              QStringLiteral("４"), QStringLiteral("５")};
    // Both level lists get the same captions, with level 1 at position 0. The captions must stay
    // in the order that levelItemFor and settingsFromItems count in.
    for (int i = 0; i < kLevelItems; ++i) {
        m_lowest->insertItem(i, digits[i]);
        m_highest->insertItem(i, digits[i]);
    }
    const QString counts[] = {QStringLiteral("５問"), QStringLiteral("１０問"),
                              QStringLiteral("１５問"), QStringLiteral("２０問")};
    // The positions stand for 5, 10, 15 and 20 questions, so a new caption needs a matching change
    // in the rules.
    for (int i = 0; i < kQuestionItems; ++i)
        m_questions->insertItem(i, counts[i]);
    // Runs after the lists are filled, because setCurrentIndex cannot select an item that is not
    // there yet.
    setValues(m_values);
}

void CSettingDlg::setValues(const GameSettings& values) {
    // The preset is kept whole, even where the lists have no item that shows a value exactly.
    m_values = values;
    m_lowest->setCurrentIndex(levelItemFor(values.lowestLevel));
    m_highest->setCurrentIndex(levelItemFor(values.highestLevel));
    m_questions->setCurrentIndex(questionItemFor(values.questionsPerLevel));
    m_review->setChecked(values.review);
}

void CSettingDlg::accept() {
    // The dialog does not judge the values; the procedure that shows it does.
    m_values = settingsFromItems(m_lowest->currentIndex(), m_highest->currentIndex(),
                                 m_questions->currentIndex(), m_review->isChecked());
    // Called last, so that values() is already up to date when exec() returns.
    QDialog::accept();
}

}  // namespace numora::server
