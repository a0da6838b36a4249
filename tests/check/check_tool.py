#!/usr/bin/env python3
"""tovix-check against what the loader does: the findings it reports for small
folders that each plant one kind of finding, for all of them at once and for
seeded random folders; its summary against tovix-query --stats; the example
folder; folders that could make it hang; its command line.

    tests/check/check_tool.py --check build/release/tovix-check \
        --query build/release/tovix-query [--seed 1] [--folders 4] [--keep]

Folders (all generated in a temporary folder, removed at the end unless --keep):
  * the table below: a few files each, with every expected finding written out
    (kind, file, line, byte), lines counted by hand: LF, CR LF, lone CR and
    mixed line ends, byte-order marks, one-character questions (pairing goes
    on two blocks later), odd last blocks, multi-line questions, question
    marks inside questions, arithmetic questions, empty files, names that do
    not end in .txt (and ".txt", "x.TxT", directories named like files),
    invalid UTF-8 at a known line and byte, FIFOs, a link to /dev/zero,
    dangling links, links to files (read) and to folders (neither walked nor
    read), file and folder names that are not UTF-8 (reported repaired, each
    ill-formed piece a U+FFFD);
  * the unprivileged table: a file, a folder and the knowledge folder itself
    of mode 000, run as nobody (through setpriv when the test runs as root);
  * 很深: a folder 5,000 levels deep, past the system's path limit, with files
    above the limit (read) and below it (passed over with the folder);
  * 全部: every table folder at once, each in a subfolder with a Chinese name;
  * 随机 1..N: random trees whose files are built block by block, so that
    every finding they hold is known, with its line;
  * 样例: the bundled examples/知识库, which must hold nothing that is lost;
  * 坏输入: a FIFO named x.txt, a directory named d.txt, a link to a folder
    above and a 10 MB file without a line break; the tool must end (60 s).

For each folder: the --json lines (every finding exactly, in walk order, and
the exit status), the summary line (files read and skipped; pairs, questions
and English words equal to tovix-query --stats; the counts by kind equal to
the findings printed) and the plain output (names every file with a finding,
same exit status, valid UTF-8 throughout). Then the command line: --help, --version, a wrong option,
no folder, a folder that does not exist. Each check counts once in the
closing `N passed, M failed` line.

Only the Python standard library is used.
"""

import argparse
import collections
import json
import os
import random
import re
import subprocess
import sys
import tempfile
from pathlib import Path

REPO = Path(__file__).resolve().parents[2]
EXAMPLE_FOLDER = REPO / "examples" / "知识库"
RUN_TIMEOUT = 60  # seconds; only against hangs

KINDS = ("not_utf8", "unreadable", "one_char_question", "unpaired_block", "missing_blank_line",
         "bom", "mark_inside_question", "arithmetic_question", "empty", "ignored")
# A finding of one of these means something in the folder is lost: exit status 1.
LOSSY = set(KINDS[:5])
BREAKS = re.compile(r"\r\n|\r|\n")
FIELDS = {"file", "line", "column", "byte", "kind", "message", "follows"}
CJK = re.compile("[\u4e00-\u9fff]")

# ---------------------------------------------------------------------------
# Folder entries other than plain files (a str is written as UTF-8, bytes as
# they are; a path ending in "/" is an empty directory).


class Fifo:
    pass


class Locked:
    """A regular file nobody may read (mode 000): only meaningful when the
    test does not run as root."""

    def __init__(self, data):
        self.data = data


class LockedFolder:
    """A folder nobody may list (mode 000), made so once every entry is
    written (what goes in it is given as other entries): only meaningful
    when the tool does not run as root."""


LOCKED = []  # the folders made mode 000, given their mode back before removal


def raw(name):
    """A name given as bytes (not UTF-8) in the str form Python uses for it."""
    return os.fsdecode(name)


class Link:
    """A symbolic link: to `target` as given (absolute, or relative to the
    link's folder), or to a file (`file`: its name and content) or a folder
    (`folder`: entries) made outside every knowledge folder."""

    def __init__(self, target=None, file=None, folder=None):
        self.target, self.file, self.folder = target, file, folder


def make_entries(root, entries, outside):
    """Creates `entries` ({relative path: content}) under `root`; what links
    point to is made under `outside`."""
    root.mkdir(parents=True, exist_ok=True)
    locked = []
    for rel, what in entries.items():
        path = root / rel
        if isinstance(what, LockedFolder):
            locked.append(path)
            continue
        if rel.endswith("/"):
            path.mkdir(parents=True, exist_ok=True)
            continue
        path.parent.mkdir(parents=True, exist_ok=True)
        if isinstance(what, str):
            path.write_bytes(what.encode())
        elif isinstance(what, bytes):
            path.write_bytes(what)
        elif isinstance(what, Fifo):
            os.mkfifo(path)
        elif isinstance(what, Locked):
            path.write_bytes(what.data.encode())
            path.chmod(0)
        elif isinstance(what, Link):
            target = what.target
            if what.file or what.folder:
                place = Path(tempfile.mkdtemp(dir=outside))
                if what.file:
                    name, data = what.file
                    target = place / name
                    target.write_bytes(data.encode())
                else:
                    make_entries(place, what.folder, outside)
                    target = place
            os.symlink(target, path)
        else:
            raise TypeError(f"unknown entry {what!r}")
    for path in locked:
        path.mkdir(parents=True, exist_ok=True)
        path.chmod(0)
        LOCKED.append(path)


# ---------------------------------------------------------------------------
# The table. Each folder: its entries, the findings expected (kind, file,
# line, byte; line and byte None where the finding has none), and how many
# knowledge files are read and skipped.

# `says`: {file: [(text, whether a message of its findings holds it)]}.
# A row's findings are compared whole, with the bad byte's column in its line
# and the line of the missing blank line a finding follows from; random
# folders' by kind, file, line and byte only.
Row = collections.namedtuple("Row", "name entries expected read skipped says", defaults=(None,))


def f(kind, file, line=None, byte=None, column=None, follows=None):
    return (kind, file, line, byte, column, follows)


TABLE = [
    Row("一个字的问题",
        # a L1, 字母的回答 L3, 😀 (4 bytes, one character) L5, 表情的回答 L7,
        # 水 (stripped of U+3000) L9, 水的回答 L11, 长江有多长？ L13 (kept).
        {"问答.txt": "a\n\n字母的回答\n\n😀\n\n表情的回答\n\n\u3000水\u3000\n\n水的回答\n\n"
                     "长江有多长？\n\n六千三百公里\n"},
        [f("one_char_question", "问答.txt", 1), f("one_char_question", "问答.txt", 5),
         f("one_char_question", "问答.txt", 9)], 1, 0),
    Row("跳过两块",
        # 好 L1 takes 问题 L3 with it; 答案 L5 is then a question without answer.
        {"跳过.txt": "好\n\n问题\n\n答案\n"},
        [f("one_char_question", "跳过.txt", 1), f("unpaired_block", "跳过.txt", 5)], 1, 0),
    Row("缺答案",
        # Three line breaks before 问题一 (L4); 答案一 L6; 孤单的问题？ L8.
        {"缺答案.txt": "\n\u3000\n\n问题一\n\n答案一\n\n孤单的问题？\n"},
        [f("unpaired_block", "缺答案.txt", 8)], 1, 0),
    Row("缺空行",
        # One question block of two lines, L1; its answer (also two lines, the
        # first ending in ？) is not a question.
        {"缺空行.txt": "今天星期几？\n星期三\n\n明天呢？\n星期四\n"},
        [f("missing_blank_line", "缺空行.txt", 1),
         f("mark_inside_question", "缺空行.txt", 1, follows=1)], 1, 0),
    Row("缺空行 CR LF",
        # 说明 L1, 第一行 L3, 天气怎么样? L5 + 很好 L6, 谢谢 L8.
        {"天气.txt": "说明\r\n\r\n第一行\r\n\r\n天气怎么样?\r\n很好\r\n\r\n谢谢\r\n"},
        [f("missing_blank_line", "天气.txt", 5),
         f("mark_inside_question", "天气.txt", 5, follows=5)], 1, 0),
    Row("单独的 CR",
        # 第一个问题 L1; its answer L3-L4; L5, L6 blank; 第二个问题？ L7 + L8;
        # 多出来的一块 L10 (its answer); 尾巴 L12 without answer. With a blank
        # line after L7, 多出来的一块 is a question and 尾巴 its answer.
        {"旧格式.txt": "第一个问题\r\r第一个答案的第一行\r第二行\r\r\r第二个问题？\r第二个答案\r\r"
                       "多出来的一块\r\r尾巴"},
        [f("missing_blank_line", "旧格式.txt", 7),
         f("mark_inside_question", "旧格式.txt", 7, follows=7),
         f("unpaired_block", "旧格式.txt", 12, follows=7)], 1, 0),
    Row("混合换行",
        # 问题甲 L1, CR LF + LF: 答案甲 L3, LF + lone CR (two breaks): 问题乙 L5,
        # lone CR + CR LF: 答案乙 L7, L8 holds U+3000, 好 L9, 没用的回答 L11,
        # 孤单 L13.
        {"混合.txt": "问题甲\r\n\n答案甲\n\r问题乙\r\r\n答案乙\r\n\u3000\r\n好\r\n\r\n没用的回答\n\n孤单"},
        [f("one_char_question", "混合.txt", 9), f("unpaired_block", "混合.txt", 13)], 1, 0),
    Row("问号在中间",
        # 你好？你是谁 L1, 你叫什么名字？ L5 (the mark ends it), why?not L9.
        {"问号.txt": "你好？你是谁\n\n我是机器人。\n\n你叫什么名字？\n\n小助手\n\nwhy?not\n\n随便\n"},
        [f("mark_inside_question", "问号.txt", 1), f("mark_inside_question", "问号.txt", 9)],
        1, 0),
    Row("算式",
        # 1+1 L1, 2*(3+4)？ L5, 一加一 L9 (no), 2024年 L13 (no), "1 + 2?" L17.
        {"算式.txt": "1+1\n\n等于二\n\n2*(3+4)？\n\n十四\n\n一加一\n\n二\n\n2024年\n\n龙年\n\n"
                     "1 + 2?\n\n3\n"},
        [f("arithmetic_question", "算式.txt", 1), f("arithmetic_question", "算式.txt", 5),
         f("arithmetic_question", "算式.txt", 17)], 1, 0),
    Row("字节顺序标记",
        # The mark is the first character of the first question: "\ufeff好" has
        # two characters (kept), "\ufeffbanana" is not letters only.
        {"标记.txt": "\ufeff好\n\n带标记的回答\n\napple\n\n苹果\n",
         "英文.txt": "\ufeffbanana\r\n\r\n香蕉\r\n"},
        [f("bom", "标记.txt", 1), f("bom", "英文.txt", 1)], 2, 0),
    Row("空文件",
        {"空的.txt": b"", "空白.TXT": " \r\n\u3000\n\t\u00a0\r\r\n"},
        [f("empty", "空的.txt"), f("empty", "空白.TXT")], 2, 0),
    Row("不是知识文件",
        # Read: ".txt", "大写.TxT", "资料.md/里面.txt". Not reported: the
        # directories 资料.md and 空目录.txt.
        {"notes.md": "好\n\n坏\n\n孤单\n", "问答.TXT.bak": "好\n\n坏\n", "txt": "好\n\n坏\n",
         "说明.txt ": "好\n\n坏\n", ".txt": "隐藏的问题\n\n隐藏的回答\n", "大写.TxT": "问题\n\n回答\n",
         "资料.md/里面.txt": "里面的问题\n\n里面的回答\n", "旧/备份.txt.old": "好\n\n坏\n\n孤单\n",
         "空目录.txt/": None},
        [f("ignored", "notes.md"), f("ignored", "问答.TXT.bak"), f("ignored", "txt"),
         f("ignored", "说明.txt "), f("ignored", "旧/备份.txt.old")], 3, 0),
    Row("不是 UTF-8",
        # 好 L1 (3 bytes + 2), 答 L3 (3 + 2), 问题二 L5 (9 + 2), 答案二 L7 (9):
        # 30 bytes, then 1204 x: the 0xFF is byte 1234, on line 7 (from byte
        # 21: its 1214th byte). The file is
        # skipped whole, so its one-character question is not reported.
        {"坏字节.txt": ("好\n\n答\n\n问题二\n\n答案二" + "x" * 1204).encode() + b"\xff"
                       + "后面的字\n\n问题三\n\n答案三\n".encode(),
         "好的.txt": "问题\n\n回答\n"},
        [f("not_utf8", "坏字节.txt", 7, 1234, 1214)], 1, 1),
    Row("不是 UTF-8 CR LF",
        # 第一个问题 15 + 4, 第一个回答 15 + 2, 第二行 9 + 4, 第二个问题 15:
        # 0x80 is byte 64, on line 6 (from byte 49: its 16th byte).
        {"坏字节.txt": "第一个问题\r\n\r\n第一个回答\r\n第二行\r\n\r\n第二个问题".encode() + b"\x80"
                       + "\r\n\r\n第二个回答\r\n".encode()},
        [f("not_utf8", "坏字节.txt", 6, 64, 16)], 0, 1),
    Row("不是 UTF-8 CR",
        # 0xFF at the start; and after 第一行 9 + 1, 第二行 9 + 2, 第四行 9 + 1 (a
        # CR followed by 0xFF is a line break): byte 31, line 5, its first.
        {"开头.txt": b"\xff" + "问题\n\n回答\n".encode(),
         "旧格式.txt": "第一行\r第二行\r\r第四行\r".encode() + b"\xff" + "尾巴\r".encode()},
        [f("not_utf8", "开头.txt", 1, 0, 1), f("not_utf8", "旧格式.txt", 5, 31, 1)], 0, 2,
        {"开头.txt": [("第 1 行第 1 个字节", True), ("GB18030", False)],
         "旧格式.txt": [("第 5 行第 1 个字节", True)]}),
    Row("GBK 和别的编码",
        # 旧文件.txt: two ASCII lines, CR LF, then Chinese in GBK from line 5
        # (byte 18, its first). The others are not UTF-8 and not GB18030: Latin-1
        # (è and û pass as GBK ideographs before a letter; é before a line feed
        # does not), bytes such as a zip's.
        {"旧文件.txt": "hello\r\n\r\nworld\r\n\r\n".encode()
                       + "长城有多长？\r\n\r\n两万多公里。\r\n".encode("gbk"),
         "法文.txt": "Crème brûlée\n\nun café\n".encode("latin-1"),
         "压缩.txt": b"PK\x03\x04\x14\x00\x00\x00\x08\x00\xff\xfe\x80\x81",
         "好的.txt": "问题\n\n回答\n"},
        [f("not_utf8", "旧文件.txt", 5, 18, 1), f("not_utf8", "法文.txt", 1, 2, 3),
         f("not_utf8", "压缩.txt", 1, 10, 11)], 1, 3,
        {"旧文件.txt": [("第 5 行第 1 个字节", True), ("GBK/GB18030", True),
                        ("iconv -f GB18030 -t UTF-8", True), ("另存为", True)],
         "法文.txt": [("第 1 行第 3 个字节", True), ("GB18030", False)],
         "压缩.txt": [("GB18030", False)]}),
    Row("少了空行之后",
        # With a blank line after L1, 乙是什么？ (L4) is a question and 乙的答案？对
        # (L6) its answer; 丙怎么样？ (L8) lacks one too, which puts the pairs
        # right again: 丁?是谁 (L11) is a question either way. 熊猫.txt is the
        # case of a teacher: three pairs one off and its last answer left over.
        # In 最后.txt the last block lacks it: read as a question without answer.
        {"少了空行.txt": "甲是什么？\n甲的答案\n\n乙是什么？\n\n乙的答案？对\n\n丙怎么样？\n很好\n\n"
                         "丁?是谁\n\n丁的答案\n",
         "熊猫.txt": "猫为什么喜欢晒太阳？\n因为暖和。\n\n狗为什么会摇尾巴？\n\n它高兴的时候会摇。\n\n"
                     "兔子的耳朵有多长？\n\n大约十厘米。\n\n熊猫吃什么？\n\n竹子。\n",
         "最后.txt": "问题一\n\n答案一\n\n最后的问题？\n最后的答案\n"},
        [f("missing_blank_line", "少了空行.txt", 1),
         f("mark_inside_question", "少了空行.txt", 1, follows=1),
         f("mark_inside_question", "少了空行.txt", 6, follows=1),
         f("mark_inside_question", "少了空行.txt", 11),
         f("missing_blank_line", "熊猫.txt", 1),
         f("mark_inside_question", "熊猫.txt", 1, follows=1),
         f("unpaired_block", "熊猫.txt", 14, follows=1),
         f("missing_blank_line", "最后.txt", 5), f("unpaired_block", "最后.txt", 5, follows=5)],
        3, 0,
        {"少了空行.txt": [("错开", True), ("共 2 对", True), ("2 条提示", True)],
         "熊猫.txt": [("共 3 对", True), ("2 条提示", True)],
         "最后.txt": [("没有答案的问题", True), ("错开", False), ("1 条提示", True)]}),
    Row("读不了",
        {"管道.txt": Fifo(), "设备.txt": Link("/dev/zero"),
         "断开的链接.txt": Link("/不存在的地方/问答.txt"), "能读.txt": "问题\n\n回答\n"},
        [f("unreadable", "管道.txt"), f("unreadable", "设备.txt"),
         f("unreadable", "断开的链接.txt")], 1, 3),
    Row("链接",
        # A link to a file is read under its own name (the file's own name
        # does not end in .txt); a link to a folder is neither walked nor read.
        {"快捷.txt": Link(file=("真.dat", "好\n\n坏\n\n链接里的问题\n\n链接里的回答\n")),
         "链接目录.txt": Link(folder={"里面.txt": "孤单的问题\n", "好.txt": "好\n\n坏\n"})},
        [f("one_char_question", "快捷.txt", 1)], 1, 0),
    Row("名字不是 UTF-8",
        # GBK names from a zip made on Windows, and worse: 说明 in GBK is CB B5
        # (itself UTF-8: U+02F5) then C3 F7 (two pieces); E4 B8 is one piece
        # (a character cut short); FF FE and B0 A1 two each. Names ending in
        # .txt are read.
        {raw(b"\xcb\xb5\xc3\xf7.doc"): "说明\n", raw(b"\xe4\xb8.txt"): "好\n\n坏\n",
         raw(b"\xff\xfe/\xb0\xa1.txt"): "问题\n\n回答\n\n孤单\n",
         raw(b"\xff\xfe/\xb0\xa1.bak"): "备份\n"},
        [f("ignored", "\u02f5\ufffd\ufffd.doc"), f("one_char_question", "\ufffd.txt", 1),
         f("unpaired_block", "\ufffd\ufffd/\ufffd\ufffd.txt", 5),
         f("ignored", "\ufffd\ufffd/\ufffd\ufffd.bak")], 2, 0),
]

# Folders whose findings need a tool that does not read everything: it runs
# as nobody (root reads and lists whatever it likes).
UNPRIVILEGED = [
    Row("没有权限", {"锁住.txt": Locked("问题\n\n回答\n"), "能读.txt": "问题\n\n回答\n"},
        [f("unreadable", "锁住.txt")], 1, 1),
    Row("锁住的文件夹",
        # Nothing in 锁住 is read, its subfolder neither; the folders beside it are.
        {"前面.txt": "问题一\n\n回答一\n", "锁住/里面.txt": "好\n\n坏\n",
         "锁住/更深/也在里面.txt": "问题二\n\n回答二\n", "锁住": LockedFolder(),
         "旁边/也锁住": LockedFolder(), "旁边/后面.txt": "问题三\n\n回答三\n\n孤单\n"},
        [f("unreadable", "锁住"), f("unreadable", "旁边/也锁住"),
         f("unpaired_block", "旁边/后面.txt", 5)], 2, 0),
    Row("锁住的知识库", {"问答.txt": "问题\n\n回答\n", ".": LockedFolder()},
        [f("unreadable", ".")], 0, 0),
]
# Run as nobody, when the test runs as root.
AS_NOBODY = ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"]

# Where the table's folders go in 全部: the first at the top, the others in
# subfolders at depths 1 to 3.
PLACES = ["", "第一章", "第二章/小节 一", "资料/旧的/更旧的", "生活\u3000小贴士", "历史/古代",
          "地理与天文", "第二章/小节 二", "表情😀", "问答 集/甲", "问答 集/乙", "数学",
          "资料/新的", "动物", "旅行/国内", "音乐", "厨房", "天气/今天", "天气/明天", "编码",
          "旧的 文件/少了空行"]


def all_at_once():
    """One folder holding every table folder, each in a place of PLACES."""
    entries, expected, read, skipped, says = {}, [], 0, 0, {}
    for row, place in zip(TABLE, PLACES):
        prefix = place + "/" if place else ""
        entries.update({prefix + rel: what for rel, what in row.entries.items()})
        expected += [(k, prefix + file, *rest) for k, file, *rest in row.expected]
        says.update({prefix + file: texts for file, texts in (row.says or {}).items()})
        read, skipped = read + row.read, skipped + row.skipped
    assert len(PLACES) >= len(TABLE)
    return Row("全部", entries, expected, read, skipped, says)


# ---------------------------------------------------------------------------
# Random folders, built block by block so that every finding is known.

SUBJECTS = ["长江", "黄河", "北京", "熊猫", "月亮", "太阳", "电脑", "咖啡", "春节", "围棋", "长城",
            "故宫", "西湖", "饺子", "地球", "火星", "唐诗", "汉字", "筷子", "京剧", "自行车"]
PREDICATES = ["是什么", "有多长", "在哪里", "怎么读", "有什么用", "为什么重要", "是谁发明的",
              "什么时候开始的", "怎么做", "有多大"]
ENGLISH = ["Apple", "Banana", "Tiger", "Book", "River", "Moon", "Tea", "Panda", "Hello", "Ok"]
ONE_CHARACTER = ["好", "水", "a", "Z", "😀", "\u3000好", "\u00e9"]
ARITHMETIC = ["1+1", "2*(3+4)", "12/4", "(5-3)*2", "7 - 2", "10.5*2", "99"]
HANZI = "的一是在不了有和人这中大为上个国我以要他时来用们生到作地于出就分对成会可主发年动同工"
# Answers that would be findings as questions: they are not questions.
TRICKY_ANSWERS = ["1+1", "好", "今天？明天", "why?not", "长江？\n很长", "a", "2*3？"]
BLANKS = [" ", "\t", "\u3000", "\u00a0", " \u3000", "\u00a0\t"]
DIR_NAMES = ["常识", "第一章", "生活 小贴士", "历史", "地理与天文", "新建文件夹", "笔记（旧）",
             "问答 集", "表情😀", "资料.txt", "子目录", "百科"]
FILE_STEMS = ["问答", "常见问题", "动物 名称", "英语单词", "日常", "百科", "杂项（二）", "新建 文本文档",
              "第2部分", "知识 点", "读书笔记", "天气", "节日", "你好？"]
TXT_EXTENSIONS = [".txt", ".txt", ".txt", ".TXT", ".Txt"]
IGNORED_NAMES = ["说明.md", "备份.txt.bak", "数据.csv", "笔记.text", "无扩展名", "旧.tx"]


class RandomFolder:
    """One random tree; `expected`, `read` and `skipped` as in Row."""

    def __init__(self, seed):
        self.rng = random.Random(seed)
        self.expected, self.read, self.skipped = [], 0, 0
        self.earlier = []

    def mark(self):
        return self.rng.choice(["？", "?", ""])

    def phrase(self, n):
        return "".join(self.rng.choice(HANZI) for _ in range(n))

    def question(self):
        """(text, kinds of the findings it makes); "\\n" is a line break."""
        r = self.rng
        kind = r.randrange(100)
        if kind < 35:
            q = (r.choice(SUBJECTS) + r.choice(PREDICATES) + self.mark(), [])
        elif kind < 45:
            # Several lines, the first without a mark: nothing to say.
            q = (r.choice(SUBJECTS) + "\n" + r.choice(PREDICATES) + self.mark(), [])
        elif kind < 55:
            word = r.choice(ENGLISH)
            q = (r.choice([word, word.lower(), word.upper()]), [])
        elif kind < 62 and self.earlier:
            return r.choice(self.earlier)
        elif kind < 70:
            return r.choice(ONE_CHARACTER), ["one_char_question"]
        elif kind < 78:
            q = (r.choice(ARITHMETIC) + self.mark(), ["arithmetic_question"])
        elif kind < 88:
            q = (r.choice(SUBJECTS) + r.choice("？?") + r.choice(PREDICATES) + self.mark(),
                 ["mark_inside_question"])
        else:
            q = (r.choice(SUBJECTS) + r.choice(PREDICATES) + r.choice("？?") + "\n" + self.phrase(4),
                 ["missing_blank_line", "mark_inside_question"])
        self.earlier.append(q)
        return q

    def answer(self):
        r = self.rng
        kind = r.randrange(100)
        if kind < 15:
            return r.choice(TRICKY_ANSWERS)
        text = r.choice(SUBJECTS) + self.phrase(r.randint(2, 12)) + "。"
        if kind < 35:
            text += "\n" + self.phrase(r.randint(1, 8)) + r.choice(["？", "", "?"])
        return text

    def knowledge_text(self, bom):
        """(text, findings as (kind, line)) of one knowledge file."""
        r = self.rng
        style = r.choice(["\n", "\r\n", "\r", "mixed"])
        out, findings = [], []
        line = 1

        def brk():
            nonlocal line
            if style != "mixed":
                b = style
            elif out and out[-1].endswith("\r"):
                b = r.choice(["\r", "\r\n"])  # a lone CR then LF would be one break
            else:
                b = r.choice(["\n", "\r\n", "\r"])
            out.append(b)
            line += 1

        def block(text):
            start = line
            for i, part in enumerate(text.split("\n")):
                if i:
                    brk()
                out.append(part)
            return start

        def separator():
            brk()
            for _ in range(r.randrange(3)):
                if r.random() < 0.5:
                    out.append(r.choice(BLANKS))
                brk()
            brk()

        if bom:
            out.append("\ufeff")
            findings.append(("bom", 1))
        elif r.random() < 0.3:
            out.append(r.choice(BLANKS))
            for _ in range(r.randint(1, 3)):
                brk()
        first = True
        for _ in range(r.randint(1, 12)):
            q, kinds = self.question()
            if first and bom:
                # "\ufeff" + the question: a plain one, so that the mark
                # changes none of its findings.
                q, kinds = r.choice(SUBJECTS) + r.choice(PREDICATES) + self.mark(), []
            if not first:
                separator()
            first = False
            at = block(q)
            findings += [(k, at) for k in kinds]
            separator()
            if r.random() < 0.3:
                out.append(r.choice(BLANKS))
            block(self.answer())
        if r.random() < 0.3:
            separator()
            at = block(r.choice(SUBJECTS) + r.choice(PREDICATES) + self.mark())
            findings.append(("unpaired_block", at))
        if r.random() < 0.25:
            separator()
        elif r.random() < 0.3:
            out.append(r.choice(BLANKS))
        return "".join(out), findings

    def unique_name(self, taken, candidates, extensions=("",)):
        for _ in range(50):
            name = self.rng.choice(candidates) + self.rng.choice(extensions)
            if name not in taken:
                taken.add(name)
                return name
        name = f"{self.rng.choice(candidates)} {len(taken)}{self.rng.choice(extensions)}"
        taken.add(name)
        return name

    def build(self, root, rel="", depth=0):
        r = self.rng
        root.mkdir(parents=True, exist_ok=True)
        taken = set()
        for _ in range(r.randint(1, 4)):
            kind = r.randrange(100)
            if kind < 15:
                name = self.unique_name(taken, IGNORED_NAMES)
                (root / name).write_bytes(self.knowledge_text(False)[0].encode())
                self.expected.append(("ignored", rel + name, None, None))
                continue
            name = self.unique_name(taken, FILE_STEMS, TXT_EXTENSIONS)
            if kind < 23:
                data = "".join(r.choice(BLANKS) + r.choice(["\n", "\r\n", "\r"])
                               for _ in range(r.randrange(4)))
                (root / name).write_bytes(data.encode())
                self.expected.append(("empty", rel + name, None, None))
                self.read += 1
            elif kind < 33:
                # An invalid byte between two characters (a CR right before
                # it is a lone CR: the byte is on the next line).
                text, _ = self.knowledge_text(False)
                at = r.randrange(len(text) + 1)
                before = text[:at].encode()
                (root / name).write_bytes(before + r.choice([b"\xff", b"\x80", b"\xfe"])
                                          + text[at:].encode())
                self.expected.append(("not_utf8", rel + name,
                                      1 + len(BREAKS.findall(text[:at])), len(before)))
                self.skipped += 1
            else:
                text, findings = self.knowledge_text(r.random() < 0.15)
                (root / name).write_bytes(text.encode())
                self.expected += [(k, rel + name, line, None) for k, line in findings]
                self.read += 1
        if depth < 3:
            for _ in range(r.randrange(3)):
                sub = self.unique_name(taken, DIR_NAMES)
                self.build(root / sub, rel + sub + "/", depth + 1)


# ---------------------------------------------------------------------------
# Running the programs.


def run(command, timeout=RUN_TIMEOUT):
    """(exit status, or a text saying why there is none; stdout; stderr)."""
    try:
        done = subprocess.run(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, timeout=timeout)
        return done.returncode, done.stdout, done.stderr
    except subprocess.TimeoutExpired as e:
        return f"no end after {timeout} s", e.stdout or b"", e.stderr or b""
    except OSError as e:
        return f"could not start: {e}", b"", b""


def excerpt(data, limit=600):
    text = data.decode("utf-8", errors="backslashreplace").rstrip("\n")
    return text if len(text) <= limit else text[:limit] + " …"


def parse_json_lines(out):
    """(findings as dicts, the summary or None, problems)."""
    findings, summary, problems = [], None, []
    try:
        out.decode("utf-8")
    except UnicodeDecodeError as e:
        problems.append(f"the output is not UTF-8: {e}")
    lines = out.decode("utf-8", errors="replace").splitlines()
    for n, text in enumerate(lines, 1):
        if not text.strip():
            continue
        try:
            obj = json.loads(text)
        except ValueError:
            problems.append(f"line {n} of the output is not JSON: {text[:200]!r}")
            continue
        if isinstance(obj, dict) and set(obj) == {"summary"}:
            if n != len(lines):
                problems.append(f"the summary is line {n}, not the last ({len(lines)})")
            summary = obj["summary"]
            continue
        if not isinstance(obj, dict) or set(obj) != FIELDS:
            problems.append(f"line {n}: not a finding with exactly {', '.join(sorted(FIELDS))}: "
                            f"{text[:200]!r}")
            continue
        bad = []
        if obj["kind"] not in KINDS:
            bad.append(f"unknown kind {obj['kind']!r}")
        if not isinstance(obj["file"], str):
            bad.append("file is not a string")
        for key in ("line", "column", "byte", "follows"):
            v = obj[key]
            if v is not None and (type(v) is not int or v < (0 if key == "byte" else 1)):
                bad.append(f"{key} is {v!r}")
        if not isinstance(obj["message"], str) or not CJK.search(obj["message"]):
            bad.append(f"message {obj['message']!r} is not in Chinese")
        if bad:
            problems.append(f"line {n}: {'; '.join(bad)}: {text[:200]!r}")
            continue
        findings.append(obj)
    if summary is None:
        problems.append("no summary line")
    return findings, summary, problems


def walk_order(root):
    """(relative path, is a folder) of every folder the walk enters ("." for
    the knowledge folder) and every entry it meets that is not a directory
    nor a link to one, names repaired as the tool repairs them: a folder, its
    entries in listing order, then its subfolders, depth first. Folders that
    cannot be listed are passed over."""
    order = []
    to_walk = [(os.fsencode(root), b"")]
    while to_walk:
        folder, rel = to_walk.pop()
        order.append((rel.rstrip(b"/").decode("utf-8", "replace") or ".", True))
        try:
            names = os.listdir(folder)
        except OSError:
            continue
        subfolders = []
        for name in names:
            path = os.path.join(folder, name)
            if os.path.isdir(path):
                if not os.path.islink(path):
                    subfolders.append((path, rel + name + b"/"))
                continue
            order.append(((rel + name).decode("utf-8", "replace"), False))
        to_walk += reversed(subfolders)
    return order


def order_problems(findings, root):
    """Files must come in walk order, and a file's findings by line."""
    place = {rel: i for i, (rel, _) in enumerate(walk_order(root))}
    problems = []
    last = None  # (place, line) of the previous finding with a known file
    for obj in findings:
        if obj["file"] not in place:
            continue
        here = (place[obj["file"]], obj["line"] or 0)
        if last and (here[0] < last[0] or (here[0] == last[0] and here[1] < last[1])):
            problems.append(f"out of walk order: {obj['kind']} {obj['file']!r} line "
                            f"{obj['line']} after an earlier file or line")
            break
        last = here
    return problems


def key(obj, whole=True):
    """A finding as compared: whole, or by kind, file, line and byte only."""
    base = (obj["kind"], obj["file"], obj["line"], obj["byte"])
    return base + (obj["column"], obj["follows"]) if whole else base


def shown(finding):
    kind, file, line, byte, *rest = finding
    text = f"{kind} {file!r} line {line} byte {byte}"
    return text + (f" column {rest[0]} follows {rest[1]}" if rest else "")


class Checker:
    def __init__(self, check, query, keep):
        self.check, self.query, self.keep = check, query, keep
        self.passed = self.failed = 0

    def report(self, name, problems, context=()):
        if problems:
            self.failed += 1
            print(f"FAIL {name}")
            for p in list(problems) + list(context):
                print("  " + p.replace("\n", "\n  "))
            sys.stdout.flush()
        else:
            self.passed += 1

    def stats(self, folder, user):
        rc, out, err = run(user + [self.query, "--stats", str(folder)])
        if rc != 0:
            return None, f"tovix-query --stats: exit status {rc}: {excerpt(err)}"
        try:
            return json.loads(out), None
        except ValueError:
            return None, f"tovix-query --stats printed {excerpt(out)!r}"

    def folder(self, name, root, expected=None, read=None, skipped=None, lossless=False,
               only_files=None, user=(), says=None):
        """The three checks of one folder. `expected`: every finding, exactly
        (whole when given as f() gives them, else by kind, file, line, byte);
        `says`: as in Row;
        `only_files`: compare only the findings of files it accepts (others
        are judged by the caller). `lossless`: no lossy finding expected,
        whatever the others. `user`: what the programs are run through (to
        run them as another user)."""
        user = list(user)
        where = str(root) if self.keep else f"{root} (removed: run again with --keep)"
        rc, out, err = run(user + [self.check, "--json", str(root)])
        context = [f"folder:  {where}", f"command: {' '.join(user + [self.check])} --json '{root}'"]
        if err:
            context.append(f"stderr:  {excerpt(err)}")
        findings, summary, problems = parse_json_lines(out) if isinstance(rc, int) else ([], None, [])

        # The findings and the exit status.
        whole = bool(expected) and all(len(e) == 6 for e in expected)
        got = [key(o, whole) for o in findings]
        if only_files:
            got = [g for g in got if only_files(g[1])]
        if lossless:
            lost = [g for g in got if g[0] in LOSSY]
            problems += [f"a finding where nothing is lost: {shown(g)}" for g in lost]
            want_rc = 0
        else:
            want, have = collections.Counter(expected), collections.Counter(got)
            problems += [f"missing:    {shown(g)}" for g in sorted(want - have, key=str)]
            problems += [f"unexpected: {shown(g)}" for g in sorted(have - want, key=str)]
            want_rc = 1 if any(g[0] in LOSSY for g in expected) else 0
        if rc != want_rc:
            problems.insert(0, f"exit status {rc}, expected {want_rc}")
        problems += order_problems(findings, root)
        for file, texts in (says or {}).items():
            messages = [o["message"] for o in findings if o["file"] == file]
            for text, present in texts:
                if any(text in m for m in messages) != present:
                    problems.append(f"{file!r}: {'no' if present else 'a'} message says {text!r}: "
                                    f"{messages}")
        self.report(f"{name}: --json findings", problems, context)

        # The summary.
        problems = []
        stats, stats_problem = self.stats(root, user)
        if stats_problem:
            problems.append(stats_problem)
        if not isinstance(summary, dict):
            problems.append("no summary line" if summary is None else f"summary {summary!r}")
        else:
            wanted = {"files_read": read, "files_skipped": skipped}
            if stats:
                wanted.update(pairs=stats["pairs"], questions=stats["responses"],
                              english_words=stats["english_index"])
            for field, value in wanted.items():
                if value is not None and summary.get(field) != value:
                    problems.append(f"summary {field} is {summary.get(field)!r}, expected {value}"
                                    + (" (tovix-query --stats)" if field not in
                                       ("files_read", "files_skipped") else ""))
            counts = summary.get("findings")
            printed = collections.Counter(o["kind"] for o in findings)
            if not isinstance(counts, dict):
                problems.append(f"summary findings is {counts!r}")
            elif {k: v for k, v in counts.items() if v != 0} != dict(printed):
                problems.append(f"summary findings {counts} differ from the findings printed "
                                f"{dict(printed)}")
        self.report(f"{name}: summary", problems, context)

        # Plain output: every file with a finding is named, same exit status,
        # nothing a UTF-8 terminal cannot show.
        plain_rc, plain_out, plain_err = run(user + [self.check, str(root)])
        problems = []
        if plain_rc != want_rc:
            problems.append(f"exit status {plain_rc}, expected {want_rc}")
        try:
            plain_out.decode("utf-8")
        except UnicodeDecodeError as e:
            problems.append(f"the output is not UTF-8: {e}")
        text = (plain_out + plain_err).decode("utf-8", errors="replace")
        files = {g[1] for g in (expected or [])}
        problems += [f"{file!r} is not named" for file in sorted(files) if file not in text]
        # One line a finding, but those that follow from a missing blank line.
        if whole:
            lines = [t for t in plain_out.decode("utf-8", "replace").splitlines()
                     if not t.startswith(("读取了", "  "))]
            want = len([e for e in expected if e[5] is None])
            if len(lines) != want:
                problems.append(f"{len(lines)} findings printed, expected {want} (those that "
                                f"follow from a missing blank line folded): {lines}")
        self.report(f"{name}: plain output", problems,
                    [f"folder:  {where}", f"command: {' '.join(user + [self.check])} '{root}'"])

    def command_line(self, valid_folder, missing):
        cases = [  # (name, arguments, exit status, "usage" on stdout / stderr)
            ("--help", ["--help"], 0, "stdout"),
            ("--version", ["--version"], 0, None),
            ("a wrong option", ["--bogus", valid_folder], 2, "stderr"),
            ("a wrong option after --json", ["--json", "--no-such-option", valid_folder], 2,
             "stderr"),
            ("no folder", [], 2, None),
            ("--json and no folder", ["--json"], 2, None),
            ("a folder that does not exist", [missing], 2, None),
            ("--json, a folder that does not exist", ["--json", missing], 2, None),
        ]
        for name, args, want_rc, usage in cases:
            rc, out, err = run([self.check] + args)
            problems = []
            if rc != want_rc:
                problems.append(f"exit status {rc}, expected {want_rc}")
            if want_rc == 0 and not out.strip():
                problems.append("nothing on stdout")
            if want_rc == 2 and not err.strip():
                problems.append("nothing on stderr")
            if want_rc == 2 and usage and out.strip():
                problems.append(f"stdout holds {excerpt(out, 200)!r}")
            if usage and b"--json" not in (out if usage == "stdout" else err):
                problems.append(f"no usage (naming --json) on {usage}")
            context = [f"command: {' '.join([self.check] + args)}"]
            context += [f"{what}:  {excerpt(data, 300)}"
                        for what, data in (("stdout", out), ("stderr", err)) if data]
            self.report(f"command line: {name}", problems, context)


def bad_input(base):
    """A folder with things that could make a checker hang or wander."""
    root = base / "坏输入" / "知识库"
    make_entries(root, {
        "x.txt": Fifo(),
        "d.txt/内容.txt": "目录里的问题\n\n目录里的回答\n",
        "子目录/回到上层": Link(".."),  # the knowledge folder itself: a loop
        "子目录/问答.txt": "子目录的问题\n\n子目录的回答\n",
        # 10 MB, one line: one block, without answer.
        "大文件.txt": "知识问答" * (10 * 1024 * 1024 // 12 + 1),
    }, base)
    expected = [f("unreadable", "x.txt"), f("unpaired_block", "大文件.txt", 1)]
    return root, expected


def deep_folder(base, levels=5000):
    """A knowledge folder holding d/d/.../d, `levels` deep: top.txt at the top,
    a file 100 levels down (read), and one at the bottom, past the system's
    path limit. The first folder whose path is too long to list is reported,
    with all it holds (the files below the limit are read). (The folder,
    the findings expected.)"""
    root = base / "很深" / "知识库"
    root.mkdir(parents=True)
    (root / "top.txt").write_text("顶上的问题\n\n顶上的回答\n")
    # Made from a handle on each level: the whole path is longer than the
    # system takes.
    fd = os.open(root, os.O_RDONLY | os.O_DIRECTORY)
    try:
        for level in range(1, levels + 1):
            os.mkdir("d", dir_fd=fd)
            inner = os.open("d", os.O_RDONLY | os.O_DIRECTORY, dir_fd=fd)
            os.close(fd)
            fd = inner
            if level in (100, levels):
                made = os.open("问答.txt", os.O_WRONLY | os.O_CREAT, 0o644, dir_fd=fd)
                os.write(made, f"第 {level} 层的问题\n\n第 {level} 层的回答\n\n孤单\n".encode())
                os.close(made)
    finally:
        os.close(fd)
    # Listing root/d/.../d (n levels) fails once its path, with the NUL that
    # ends it, is longer than PATH_MAX.
    limit = os.pathconf(root, "PC_PATH_MAX")
    n = next(n for n in range(levels + 1) if len(os.fsencode(root)) + 2 * n + 1 > limit)
    assert 100 < n <= levels
    expected = [f("unpaired_block", "d/" * 100 + "问答.txt", 5),
                f("unreadable", "/".join(["d"] * n))]
    return root, expected


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0],
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--check", required=True, help="the tovix-check program")
    parser.add_argument("--query", required=True, help="the tovix-query program")
    parser.add_argument("--seed", type=int, default=1, help="seed of the random folders")
    parser.add_argument("--folders", type=int, default=4, help="number of random folders")
    parser.add_argument("--keep", action="store_true",
                        help="keep the generated folders, and say where")
    options = parser.parse_args()

    for what, path in (("--check", options.check), ("--query", options.query)):
        if not (os.path.isfile(path) and os.access(path, os.X_OK)):
            print(f"FAIL {what} {path}: no such program")
            print("0 passed, 1 failed")
            return 1

    checker = Checker(options.check, options.query, options.keep)
    # Every folder may be read by nobody, for the unprivileged table.
    os.umask(0o022)
    base = Path(tempfile.mkdtemp(prefix="tovix-check-"))
    base.chmod(0o755)
    outside = base / "外面"
    outside.mkdir()
    try:
        for row in TABLE + [all_at_once()]:
            root = base / row.name / "知识库"
            make_entries(root, row.entries, outside)
            checker.folder(row.name, root, row.expected, row.read, row.skipped, says=row.says)

        for i in range(1, options.folders + 1):
            maker = RandomFolder(options.seed * 1000003 + i)
            root = base / f"随机 {i}" / "知识库"
            maker.build(root)
            checker.folder(f"随机 {i} (seed {options.seed})", root, maker.expected, maker.read,
                           maker.skipped)

        knowledge = [p for p, folder in walk_order(EXAMPLE_FOLDER)
                     if not folder and p.lower().endswith(".txt")]
        checker.folder("样例 examples/知识库", EXAMPLE_FOLDER, read=len(knowledge), skipped=0,
                       lossless=True)

        root, expected = bad_input(base)
        # Whatever is said of the link itself, nothing is found through it
        # (such a finding is also unexpected).
        checker.folder("坏输入", root, expected, read=3, skipped=1,
                       only_files=lambda file: file != "子目录/回到上层")

        user = AS_NOBODY if os.geteuid() == 0 else []
        for row in UNPRIVILEGED:
            root = base / row.name / "知识库"
            make_entries(root, row.entries, outside)
            checker.folder(f"{row.name} (as nobody)", root, row.expected, row.read, row.skipped,
                           user=user)

        root, expected = deep_folder(base)
        checker.folder("很深", root, expected, read=2, skipped=0)

        checker.command_line(str(base / "跳过两块" / "知识库"), str(base / "不存在的 知识库"))
        if options.keep:
            print(f"folders kept in {base}")
    finally:
        if not options.keep:
            for path in LOCKED:
                path.chmod(0o755)
            # rm, not shutil.rmtree: the deep folder is deeper than Python's
            # recursion goes.
            subprocess.run(["rm", "-rf", "--", str(base)], check=False)
    print(f"{checker.passed} passed, {checker.failed} failed")
    return 1 if checker.failed else 0


if __name__ == "__main__":
    sys.exit(main())
