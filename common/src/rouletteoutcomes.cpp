/*
 * Holds the texts of the roulette outcomes as two tables of thirty, one for the plus side and one
 * for the minus side. Both are converted to CP932 on first use, kept for the life of the program
 * and handed out by reference.
 */
#include "numora/rouletteoutcomes.h"

#include "numora/text.h"

namespace numora::roulette {

const std::array<std::string, 30>& plusOutcomes() {
    static const std::array<std::string, 30> table = [] {
        std::array<std::string, 30> t;
        const char* groups[] = {"得点ボーナス+50％", "得点ボーナス+30％", "得点ボーナス+10％",
                                "タイム修正-0.1秒",  "タイム修正-0.05秒", "得点＋Ｌｖ×５０",
                                "得点＋Ｌｖ×１００"};
        // Three neighbouring slots share a text: indexes 0 to 2 take groups[0], and 18 to 20 take
        // groups[6]. The remaining nine slots hold one text each.
        for (int i = 0; i < 21; ++i)
            t[i] = text::literal(groups[i / 3]);
        t[21] = text::literal("あなた以外の人に得点ペナルティー:-10％");
        t[22] = text::literal("あなた以外の人のタイム修正：+0.05秒");
        t[23] = text::literal("あなた以外の人の得点：－Ｌｖ×５０");
        t[24] = text::literal("誰か一人に得点ペナルティー:-30％");
        t[25] = text::literal("誰か一人のタイム修正：+0.1秒");
        t[26] = text::literal("誰か一人の得点：－Ｌｖ×１００");
        t[27] = text::literal("誰か一人を１回休み");
        t[28] = text::literal("ハズレ");
        t[29] = text::literal("タイム修正+0.05秒");
        return t;
    }();
    return table;
}

// Mirrors plusOutcomes slot by slot with the signs turned round, except at 27, where the player
// himself sits out, and 28, where nothing happens. Changing the order in one table breaks this
// pairing.
const std::array<std::string, 30>& minusOutcomes() {
    static const std::array<std::string, 30> table = [] {
        std::array<std::string, 30> t;
        const char* groups[] = {"得点ペナルティー:-50％", "得点ペナルティー:-30％",
                                "得点ペナルティー:-10％", "タイム修正+0.1秒",
                                "タイム修正+0.05秒",      "得点－Ｌｖ×５０",
                                "得点－Ｌｖ×１００"};
        for (int i = 0; i < 21; ++i)
            t[i] = text::literal(groups[i / 3]);
        t[21] = text::literal("あなた以外の人に得点ボーナス+10％");
        t[22] = text::literal("あなた以外の人のタイム修正：-0.05秒");
        t[23] = text::literal("あなた以外の人の得点：＋Ｌｖ×５０");
        t[24] = text::literal("誰か一人に得点ボーナス:+30％");
        t[25] = text::literal("誰か一人のタイム修正：-0.1秒");
        t[26] = text::literal("誰か一人の得点：＋Ｌｖ×１００");
        t[27] = text::literal("自分が１回休み");
        t[28] = text::literal("何もなし");
        t[29] = text::literal("タイム修正-0.05秒");
        return t;
    }();
    return table;
}

}  // namespace numora::roulette
