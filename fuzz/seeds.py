#!/usr/bin/env python3
"""Writes the seed inputs of the client, race, chat and files fuzz targets into
corpus/<target>/, from transcripts of real games. Run it again after changing
the step formats of those targets (see the comment at the top of each)."""
import os

HERE = os.path.dirname(os.path.abspath(__file__))


def sj(text):
    return text.encode("cp932")


def chunk(data):
    assert len(data) <= 255, data
    return bytes([len(data)]) + data


class Steps:
    def __init__(self):
        self.out = b""

    def arrival(self, *messages):  # op 0: one text holding several messages
        self.out += b"\x00" + chunk(b"".join(b"`" + sj(m) if isinstance(m, str) else b"`" + m
                                             for m in messages))
        return self

    def message(self, m):  # op 1
        self.out += b"\x01" + chunk(sj(m) if isinstance(m, str) else m)
        return self

    def op(self, code, *operands):
        self.out += bytes([code, *operands])
        return self

    def text(self, code, data):
        self.out += bytes([code]) + chunk(data)
        return self


def write(target, name, data):
    folder = os.path.join(HERE, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


QUESTION = ["GS", "NO", "QT0,3,30", "L:2", "N:4", "Q:12　＋　7　＝ ？", "1A19", "2A20", "3A18", "4A29"]
JOIN = ["PI0 ken", "YI0", "PI1 bob", "PN2"]


def client_seeds():
    # A whole ordinary question: parts, countdown, answer, judging.
    s = Steps().arrival(*JOIN).message("DFgame1").arrival(*QUESTION).message("RG")
    s.op(2, 60).op(2, 25).op(3, 2).arrival("PA1", "PA0")
    s.arrival("QD12　＋　7　＝ 19", "1D19 (差：0)", "2D20 (差：1)", "AW0,3")
    s.arrival("R1ken  1.234", "R2bob  2.000", "PP0,1,1", "G1100", "G20", "S1-0.05", "S20.00")
    s.op(2, 200)
    write("client", "question", s.out)

    # A roulette question in which the player rests, then the roulette phase.
    s = Steps().arrival(*JOIN).arrival("GS", "NN", "QT1,5,30", "L:1", "N:2", "Q:3　×　4　＝ ？",
                                       "1A12", "2A11", "3A13", "4A20")
    s.message("RG").op(2, 60).op(3, 1).op(2, 120).arrival("AW0,3")
    s.arrival("GR0", "BR1").op(2, 4).op(2, 3).op(3, 4).arrival("RE1,24", "O2bob").message("RF")
    s.arrival("RY1", "RE1,3", "RC").op(2, 200)
    write("client", "roulette", s.out)

    # Waiting for readiness, the break, the end with the fanfare and arrivals during it.
    s = Steps().arrival(*JOIN).message("WS").op(3, 1).op(3, 4).arrival("SR0,1", "SR1,1")
    s.message("WC").message("WG").op(3, 2).message("SR9,1")
    s.text(7, b"`G1500`G2300`ED").arrival("GF", "Y1", "B1+10", "PA7")
    write("client", "ready_and_end", s.out)

    # Refusals and boxes, with a message arriving while a box is open.
    s = Steps().text(7, b"`PGx`PI2 amy").arrival("SD" + "サーバーからのお知らせ", "PI7 x", "YI5")
    s.arrival("PG", "RE9,1", "PA-1", "HE")
    write("client", "refusals", s.out)
    write("client", "kicked", Steps().arrival("YI-1", "PI0 ken").out)
    write("client", "leave", Steps().arrival(*JOIN).op(4).op(5, 0).op(5, 1).op(3, 1).out)
    write("client", "broken", Steps().arrival(*QUESTION).message("RG").op(2, 30).op(6).op(2, 100).out)
    write("client", "escapes", Steps().text(0, b"`SDa\revquartb``\revquart`1Ax\x81\x60`VE").out)


# The codes of race_fuzz.cpp, in its order.
RACE_CODES = ["QT", "G1", "G2", "G3", "G4", "L:", "PI", "PN", "YI", "GF", "GS", "NO", "NN", "Q:",
              "1A", "2A", "3A", "4A", "RG", "AW", "PP", "GR", "BR", "RY", "RE", "RF", "RC", "O1",
              "S1", "S2", "1D", "2D", "YR", "PG", "PA", "WS", "WG", "WC", "SR", "ED", "HE"]
# Number bytes of race_fuzz.cpp: below 200 small numbers, from 200 on its edges.
INT_MAX, INT_MIN, MAX_QUESTIONS, MAX_SCORE = 200, 201, 204, 206


def race_seeds():
    def code(c):
        return RACE_CODES.index(c)

    # A whole game as a game window receives it: four players, two levels of
    # three questions, the last of each a roulette question, the results.
    s = Steps().arrival("YI0", "PI0 ken", "PI1 bob", "PI2 amy", "PI3 cpu", "PN4")
    s.arrival("WS").arrival("SR0,1", "SR1,1", "SR2,1", "SR3,1", "WC")
    scores = [0, 0, 0, 0]
    for n in range(1, 7):
        level = 1 if n <= 3 else 2
        roulette = n % 3 == 0
        s.arrival("GS", "NO", "QT%d,%d,6" % (roulette, n), "L:%d" % level, "N:3")
        s.arrival("Q:%d　＋　%d　＝ ？" % (n, 7), "1A%d" % (n + 7), "2A%d" % (n + 8),
                  "3A%d" % (n + 6), "4A%d" % (n + 17))
        s.arrival("RG").op(5, 60).arrival("PA1", "PA0", "PA3", "PA2")
        s.arrival("QD%d　＋　7　＝ %d" % (n, n + 7), "1D%d" % (n + 7), "AW0,1", "PP0,1,2")
        for slot in range(4):
            scores[slot] += (4 - slot) * 100 * level - (50 if slot == 2 else 0)
        if roulette:
            s.arrival("GR0", "BR3").op(5, 20).arrival("RE0,5", "RE3,24", "O4amy", "RF")
            scores[0] += 150
            scores[3] -= 100
        s.arrival(*["G%d%d" % (slot + 1, scores[slot]) for slot in range(4)])
        s.arrival("S1-0.05", "S20.00", "S30.10", "S40.00", "RC").op(5, 40)
    s.arrival("GF", "1D[ ken ](正解: 6 問 /平均: 1.2 秒)", "2D[ bob ](正解: 4 問 /平均: 2.5 秒)",
              "YR0").op(5, 200).arrival("ED")
    write("race", "whole_game", s.out)

    # Numbers no game produces.
    write("race", "question_at_int_end",
          Steps().arrival("YI0", "PI0 ken", "PN1", "QT0,1,2147483647", "GF").op(5, 100).out)
    write("race", "lowest_score",
          Steps().arrival("YI0", "PI0 ken", "PI1 bob", "PN2", "QT0,1,3", "G1-2147483648",
                          "G22147483647", "GF").op(5, 100).out)
    write("race", "edges",
          Steps().arrival("YI1", "PI0 ken", "PI1 bob", "PN2")
          .op(2, code("QT"), 2, 101, INT_MAX, INT_MAX).op(2, code("L:"), 0, INT_MAX)
          .op(2, code("G1"), 0, INT_MIN).op(2, code("G2"), 0, MAX_SCORE)
          .op(2, code("QT"), 2, 100, MAX_QUESTIONS, INT_MIN).op(2, code("G1"), 0, INT_MAX)
          .op(2, code("GF"), 0, 0).op(5, 100).out)
    # Huge counts: a race past the last question the chart keeps, then a
    # "GF" and ten thousand more while its fanfare plays.
    s = Steps().arrival("YI0", "PI0 ken", "PI1 bob", "PN2")
    for _ in range(5):
        s.op(3, 255, 255)
    write("race", "past_the_last_question", s.arrival("GF").op(5, 255).out)
    s = Steps().arrival("YI0", "PI0 ken", "PN1", "QT0,1,3", "G1100")
    s.op(1, code("GF"), 0).op(4, 255).op(5, 255)
    write("race", "results_while_the_fanfare_plays", s.out)
    s = Steps().arrival("YI0", "PI0 ken", "PN1")
    for _ in range(8):
        s.op(3, 50, 200).op(1, code("S1"), 200).out += b"x" * 200
        s.op(4, 5).op(1, code("GF"), 0)
    write("race", "results_again_and_again", s.op(5, 255).out)
    # A place taken over and over by new players: a new line each time.
    s = Steps().arrival("YI0", "PN4", "QT0,1,40")
    for i in range(40):
        s.arrival("PI%d p%d" % (i % 4, i), "G%d%d" % (i % 4 + 1, i), "PI%d *none*" % (i % 4))
    write("race", "players_come_and_go", s.arrival("GF").out)


def chat_seeds():
    s = Steps().message("M:ken ： こんにちは").message("DFlog").text(2, sj("よろしく`お願い"))
    s.message("M:" + "行1\r\n行2\r\n").op(4).text(2, b"hi").op(4).text(3, "😀".encode())
    s.arrival("M:a", "DCbob", "M:b").message("DF").message("EDおわり")
    write("chat", "session", s.out)
    write("chat", "closed_by_name", Steps().message("DFx").arrival("M:a", "DCken", "M:b").out)
    write("chat", "refused", Steps().text(5, b"`M:meanwhile").op(4).text(2, b"x").arrival("HE").out)
    write("chat", "bad_log_name", Steps().arrival("DF../x", "M:x").text(2, b"\r\revquart").op(6).out)
    write("chat", "many_lines", Steps().message("M:" + "\n" * 250).message("M:" + "\r\n" * 120).out)


def files_seeds():
    write("files", "options", b"\x00" + b"division 1\nq_number 15\nr_number 3\njustmode 1\n"
          b"logging serverlog.txt\nclient_logging 1\n")
    write("files", "options_all_off", b"\x00addition 1\r\nsubtraction 1\nmultiplication 1\n"
          b"division 1 extra words\nq_number -3\nlogging\n")
    with open(os.path.join(HERE, "..", "dist-files", "files", "cpusetting.dat"), "rb") as f:
        sample = f.read()
    write("files", "cpusetting", b"\x01\x02\x03\x04" + sample)
    write("files", "cpusetting_bad", b"\x01\x02\x02\x00" + b"a,1,2\nbb,10001,1,1.01\r\n"
          b"toolong,1,1,1\n\n  c,.5,-1,abc\n")
    write("files", "game_set", b"\x02" + b"750,50,977,100\n0\n")
    write("files", "game_set_bad", b"\x02" + b"1,2,3\n")
    write("files", "chat_set", b"\x03" + b"700,50,900,100\n")
    write("files", "chat_set_bad", b"\x03" + b"100,900,50,700\n")
    write("files", "data_tmp", b"\x04" + sj("ken\nlocalhost\n"))
    write("files", "data_tmp_crlf", b"\x04" + sj("太郎 b\r\n192.168.0.5\r\n"))
    write("files", "data_tmp_short", b"\x04" + b"ken\n")
    write("files", "hand_over", b"\x05\x06" + b"a/b " + sj("太") + b"192.168.0.5")


def server_seeds():
    # One player, three CPU players at the edges of their profiles, every
    # special option, then a whole game with ticks.
    hello = b"`CG/taro/1.65"
    s = Steps().op(0).op(1, 0, len(hello)).out + hello
    s += bytes([6, 0, 0, 0, 250, 200])      # c0: 0 ms, spread 10000 ms, calc 1.0
    s += bytes([6, 1, 0x27, 0x10, 0, 0])    # c1: 10000 ms, no spread
    s += bytes([6, 2, 0xFF, 0xFF, 10, 10])  # c2: -1 ms: refused
    s += bytes([6, 3, 0x01, 0xF4, 5, 100])  # c3: 500 ms
    s += bytes([5, 0xFF])                   # every option
    s += bytes([4, 0])                      # start
    go = b"`GO"
    s += bytes([1, 0, len(go)]) + go
    for _ in range(40):
        s += bytes([3, 120])
        qo = b"`QO`A:1,900"
        s += bytes([1, 0, len(qo)]) + qo
    write("server", "options_and_cpu_edges", s)
    s = Steps().op(0).op(1, 0, len(hello)).out + hello + bytes([5, 0x0F, 5, 0x38, 5, 0x00])
    write("server", "options_changed", s)


if __name__ == "__main__":
    client_seeds()
    race_seeds()
    chat_seeds()
    files_seeds()
    server_seeds()
