// Plays a scripted game into the real game window (through its core, with a
// virtual socket and clock) and saves pictures of it:
//   numora_client_screenshots <folder>
// writes client-start.png, client-question.png, client-judged.png, client-roulette.png and
// client-final.png into the folder.
#include <QApplication>
#include <QDir>
#include <QPixmap>
#include <cstdio>
#include <string>
#include <vector>

#include "ctavrendlg.h"
#include "numora/fakes.h"
#include "numora/text.h"
#include "numora/widgets.h"

namespace {

using numora::text::format;

// Holds the fakes that stand in for socket, clock, timers, boxes, sounds and processes. It must
// outlive the window that uses them, because the window's destructor can still call into the core.
// That is why main() declares it first.
struct Script {
    numora::fakes::FakeSocketControl socket;
    numora::fakes::VirtualTime time;
    numora::fakes::ScriptedMessageBoxes boxes;
    numora::fakes::RecordingSounds sounds;
    numora::fakes::FakeProcesses processes;

    // Puts a backtick before each message and hands them over as one delivery on socket 0, so
    // {"PA1", "PA3"} arrives as "`PA1`PA3". The messages of one call therefore come in together,
    // with no virtual time passing between them.
    void in(const std::vector<std::string>& messages) {
        std::string text;
        for (const std::string& m : messages)
            text += "`" + m;
        socket.deliver(0, text);
    }
};

// Builds one line of the judge list. The rank is passed in, not worked out, so callers have to
// number their lines by ascending total themselves.
std::string judgeLine(int rank, const char* name, double raw, double correction, int choice,
                      const std::string& mark) {
    const double total = raw + correction;
    if (correction > 0) {
        return format(SJ("%d位：[ %6s ] %-4.3f + %-3.2f = %-4.3f(秒) 選択:%d 判定:%s").c_str(),
                      rank, name, raw, correction, total, choice, mark.c_str());
    }
    // The sign is already in the format, so the value is negated to avoid a double minus: 2.011
    // with -0.05 gives "2.011 - 0.05 = 1.961".
    if (correction < 0) {
        return format(SJ("%d位：[ %6s ] %-4.3f - %-3.2f = %-4.3f(秒) 選択:%d 判定:%s").c_str(),
                      rank, name, raw, -correction, total, choice, mark.c_str());
    }
    // The eight blanks are as wide as " + 0.10 ", so in a monospaced font the equals signs stay in
    // one column.
    return format(SJ("%d位：[ %6s ] %-4.3f        = %-4.3f(秒) 選択:%d 判定:%s").c_str(), rank,
                  name, raw, total, choice, mark.c_str());
}

}  // namespace

// Returns 2 for a wrong argument count, 1 when the core does not start, and otherwise 0. The
// messages are a single continuous game, so each picture depends on everything sent before it.
int main(int argc, char** argv) {
    QApplication app(argc, argv);
    app.setFont(numora::widgets::dialogFont());
    if (argc != 2) {
        std::fprintf(stderr, "usage: numora_client_screenshots <folder>\n");
        return 2;
    }
    const QDir out(QString::fromLocal8Bit(argv[1]));
    // QPixmap::save() creates no folders, so the target has to exist before the first picture;
    // missing parents are made too.
    QDir().mkpath(out.path());
    const std::filesystem::path work = std::filesystem::temp_directory_path() / "numora_shots";
    std::filesystem::create_directories(work);

    Script s;
    // The same VirtualTime serves as clock and as timers, so one advance() moves both together.
    numora::client::CTavrenDlg window({s.socket, s.time, s.time, s.boxes, s.sounds, s.processes},
                                      work, 12020);
    // Starts the core directly. Going through initialise() would open the modal connect dialog and
    // wait there for a user.
    if (!window.core().start(numora::client::ConnectRequest{"localhost", "ken"}))
        return 1;
    s.socket.completeConnect(0);
    window.show();
    // Pending events are handled first so that posted updates reach the widgets. grab() then draws
    // the window's own contents, so neither its frame nor other windows on the screen get into the
    // picture.
    auto shot = [&](const char* name) {
        app.processEvents();
        window.grab().save(out.filePath(QString::fromLatin1(name)));
    };

    // Connected, nobody registered yet: every panel is empty.
    shot("client-start.png");

    const std::string taro = SJ("たろう");
    s.in({"PI0 ken", "YI0", SJ("QD出題レベル:1～5（各レベル：6問）"), "PI1 bob", "PI2 " + taro,
          "PI3 joe", "PN4"});
    s.in({"G10 pts.", "G2120 pts.", "G3-40 pts.", "G4350 pts.", SJ("S1+0.1秒"), SJ("S2±0.00秒"),
          SJ("S3-0.05秒"), SJ("S4+0.15秒"), SJ("Y3１回休み"), SJ("B1得点ボーナス：+30％"),
          SJ("B4得点ペナルティ：-10％")});

    // A question on screen, two seconds in, two players have answered.
    s.in({"GS", "NO", "QT0,7,30", "L:2", "N:3", SJ("Q:48　×　7　＝ ？"), "1A336", "2A340", "3A330",
          "4A400", "RG"});
    // Virtual time stands still until it is advanced. Of these 5340 ms, the last 2340 are the two
    // seconds of the question mentioned above.
    s.time.advance(3000 + 2340);
    s.in({"PA1", "PA3"});
    shot("client-question.png");

    // After judging.
    window.core().answer(0);
    // The script calculates nothing, so these figures must agree with the question by hand:
    // against 336, the choices 340, 330 and 400 differ by 4, 6 and 64.
    s.in({"PA0", "PA2", SJ("QD48　×　7　＝ 336"), SJ("1D336 (差：0)"), SJ("2D340 (差：4)"),
          SJ("3D330 (差：6)"), SJ("4D400 (差：64)"), "AW0,3"});
    // The totals come out as 1.334, 1.502 and 1.961, in the order of the ranks given. A player
    // without an answer has no time to add up, so that line bypasses judgeLine().
    s.in({"R1" + judgeLine(1, "ken", 1.234, 0.10, 1, SJ("○")),
          "R2" + judgeLine(2, taro.c_str(), 1.502, 0.0, 1, SJ("○")),
          "R3" + judgeLine(3, "bob", 2.011, -0.05, 2, SJ("×")),
          "R4" + format(SJ("*位：[ %6s ]　＊＊＊ Time Over ＊＊＊").c_str(), "joe"), "PP0,0,1",
          SJ("P1得点 +260 /タイム修正 -0.05"), SJ("P2得点 +130"), SJ("P3タイム修正 +0.05"),
          SJ("P4＊ 休み ＊"), "G1260 pts.", "G2120 pts.", "G390 pts.", "G4350 pts.",
          SJ("S1+0.05秒")});
    shot("client-judged.png");

    // A roulette: the own one spins, bob's has stopped.
    s.in({"GS", "NO", "QT1,10,30", "L:2", "N:5", SJ("Q:96　÷　8　＝ ？"), "1A12", "2A11", "3A13",
          "4A14", "RG"});
    s.time.advance(3000 + 900);
    // The same call the first answer button and the Z key make; the index counts from 0.
    window.core().answer(0);
    s.in({"PA0", "PA1", "PA2", SJ("QD96　÷　8　＝ 12"), SJ("1D12 (差：0)"), SJ("2D11 (差：1)"),
          SJ("3D13 (差：1)"), SJ("4D14 (差：2)"), "AW0,3"});
    s.in({"R1" + judgeLine(1, "ken", 0.905, 0.05, 1, SJ("○")),
          "R2" + judgeLine(2, "joe", 1.320, 0.15, 1, SJ("○")),
          "R3" + judgeLine(3, "bob", 1.802, 0.0, 4, SJ("！")),
          "R4" + format(SJ("*位：[ %6s ]　＊＊＊　 休み    ＊＊＊").c_str(), taro.c_str()),
          "PP0,0,1", SJ("P1得点 +390 /プラスルーレット"), SJ("P2得点 -105 /マイナスルーレット"),
          SJ("P3＊ 休み ＊"), SJ("P4プラスルーレット")});
    s.in({"GR0", "BR1", "RY2", "GR3"});
    s.time.advance(1400);
    s.in({"RE1,24", "RE3,12", SJ("O2") + taro});
    // Moves time on once more after the stop messages. Without this step the picture would show
    // the very instant they arrived.
    s.time.advance(700);
    shot("client-roulette.png");

    // The final ranking.
    window.core().answer(0);
    // The literal names are padded by hand to the six columns that %6s produces for the formatted
    // one.
    s.in({"O1", "O2", "O3", "O4",
          SJ("R1[   ken] 点数:+100 /Time修正:±０ /Point修正:±０ /休み:なし"),
          SJ("R2[   bob] 点数:-100 /Time修正:±０ /Point修正:+30 /休み:なし"),
          "R3" + format(SJ("[%6s] 点数:±０ /Time修正:±０ /Point修正:±０ /休み:1回").c_str(),
                        taro.c_str()),
          SJ("R4[   joe] 点数:±０ /Time修正:-0.05 /Point修正:±０ /休み:なし"), "RF"});
    s.in({"GF", SJ("1D[ joe ](正解: 21 問 /平均: 1.85 秒)"),
          SJ("2D[ ken ](正解: 19 問 /平均: 2.02 秒)"),
          "3D" + format(SJ("[ %s ](正解: 15 問 /平均: 2.4 秒)").c_str(), taro.c_str()),
          SJ("4D[ bob ](正解: 11 問 /平均: 3.11 秒)"), "YR1"});
    s.sounds.finish();
    shot("client-final.png");
    std::filesystem::remove_all(work);
    return 0;
}
