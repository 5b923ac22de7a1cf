/*
 * Lets the operator pick CPU players from three lists that depend on one another. The rules live
 * in CpuSelection: a row change goes to select(), and showSelection() then copies the rows and the
 * enabled states of all lists back from it. m_syncing marks the changes the code makes itself, so
 * that they are not taken for the user's. exec() calls load() first, which replaces the selection
 * with one built from the file.
 */
#include "cpusettingdlg.h"

#include <QLabel>
#include <QListWidget>
#include <QPushButton>

#include "dialoglayout.h"
#include "numora/text.h"

namespace numora::server {

CCPUSettingDlg::CCPUSettingDlg(std::string directory, MessageBoxes& boxes, QWidget* parent)
    : QDialog(parent), m_directory(std::move(directory)), m_boxes(boxes) {
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    TemplateLayout layout(this, QStringLiteral("CPUの追加"), 249, 121);

    const int xs[] = {7, 90, 173};
    const int ys[] = {18, 18, 17};
    const QString labels[] = {QStringLiteral("CPUの追加１"), QStringLiteral("CPUの追加２"),
                              QStringLiteral("CPUの追加３")};
    for (int i = 0; i < 3; ++i) {
        layout.place(new QLabel(labels[i]), 0, xs[i], 7, 71, 9);
        auto* list = layout.place(new QListWidget, kListIds[i], xs[i], ys[i], 71, 76);
        list->setSelectionMode(QAbstractItemView::SingleSelection);
        list->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        // The list's index i is captured, so one handler serves the three lists.
        connect(list, &QListWidget::currentRowChanged, this,
                [this, i](int row) { onSelectionChanged(i, row); });
        m_lists[i] = list;
    }
    auto* ok = layout.place(new QPushButton(QStringLiteral("OK")), 1, 6, 100, 50, 14);
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &CCPUSettingDlg::accept);
    auto* cancel = layout.place(new QPushButton(QStringLiteral("キャンセル")), 2, 192, 100, 50, 14);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    // An empty selection stands in until load(), so that m_selection is never null for the
    // handlers.
    m_selection = std::make_unique<CpuSelection>(std::vector<CpuProfileText>{});
}

CCPUSettingDlg::~CCPUSettingDlg() = default;

void CCPUSettingDlg::load() {
    auto profiles = readCpuSettings(m_directory);
    if (!profiles) {
        m_boxes.info(SJ("CPU設定ファイルが読み込めません。"));
        // After a failed read the dialog still opens, with no profiles and just the "none" row in
        // each list.
        profiles.emplace();
    }
    m_selection = std::make_unique<CpuSelection>(std::move(*profiles));
    // Clearing and filling a list changes its current row, and those signals must not reach
    // m_selection as choices.
    m_syncing = true;
    for (QListWidget* list : m_lists) {
        list->clear();
        // Row 0 means no CPU player, so the first profile is at row 1 and the third at row 3.
        list->addItem(QStringLiteral("なし(人間)"));
        for (const CpuProfileText& profile : m_selection->profiles()) {
            list->addItem(widgets::fromCp932(profile.name));
        }
    }
    m_syncing = false;
    showSelection();
}

int CCPUSettingDlg::exec() {
    load();
    return QDialog::exec();
}

void CCPUSettingDlg::onSelectionChanged(int list, int row) {
    if (m_syncing)
        return;
    m_selection->select(list, row);
    // One choice may change what the other lists allow, so they are all refreshed.
    showSelection();
}

void CCPUSettingDlg::showSelection() {
    // setCurrentRow emits currentRowChanged; without the flag it would come back into
    // onSelectionChanged.
    m_syncing = true;
    for (int i = 0; i < CpuSelection::kLists; ++i) {
        m_lists[i]->setCurrentRow(m_selection->selected(i));
        m_lists[i]->setEnabled(m_selection->enabled(i));
    }
    m_syncing = false;
}

void CCPUSettingDlg::accept() {
    const CpuSelection::Result result = m_selection->ok();
    // A refused selection leaves the dialog open with the lists as they are, and m_choices
    // unchanged.
    if (!result.accepted) {
        m_boxes.info(result.error);
        return;
    }
    m_choices = result.choices;
    QDialog::accept();
}

}  // namespace numora::server
