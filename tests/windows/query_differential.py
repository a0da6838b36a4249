#!/usr/bin/env python3
"""The Windows tovix-query against the Linux one: same questions, same knowledge
folders, byte-identical standard output and the same exit status.

    tests/windows/query_differential.py --windows build/windows/tovix-query.exe \
        [--linux build/release/tovix-query] [--wine wine] [--seed 1] [--folders 6] [--keep]

A --windows program whose name ends in .exe is run as `wine PROGRAM ...` (with
WINEDEBUG=-all unless it is set); any other program is run directly, so the
Linux tool passed on both sides checks the test itself, or through
--run-with (the ARM build's aarch64 tovix-query under qemu: --run-with
"qemu-aarch64-static -L SYSROOT"). Everything is generated
in a temporary folder, removed at the end unless --keep is given.

Folders:
  * 样例: the bundled examples/知识库, copied one file per folder (see below),
    with questions that reach every reply stage; the check fails if the Linux
    answers stop reaching one, so the list keeps its worth when the folder
    changes.
  * 随机 1..N: seeded random folders (the first with paths longer than
    Windows' MAX_PATH): Chinese file and folder names (spaces,
    U+3000, full-width marks, an emoji) down to a depth of 5 to 8, .txt in
    any letter case, files that load nothing (other extensions, empty,
    whitespace only, a byte-order mark only, invalid UTF-8, a lone question,
    a folder named like a .txt file, a symbolic link to a folder whose file
    would load), symbolic links to files (read), LF / CR LF / lone CR / mixed line ends,
    byte-order marks, separator lines of U+3000, U+00A0 and tabs,
    one-character and letters-only questions, questions ending in ？ and ?,
    repeated questions, odd block counts. Their questions come from the
    folder itself: exact, with the final mark taken off or added, one
    character changed, substrings and superstrings, answers, English words in
    other cases, questions of files that fail to load, arithmetic, junk
    (invalid UTF-8, NUL, ^Z, CRs inside a line) and several segments joined
    with ？ and ?, empty ones too.

Comparisons, each counted once in the closing `N passed, M failed` line:
  for every folder   --first, --seed N --timings (stdout only: the timings go
                     to stderr), --json-input --first, --stats, and --first with
                     the folder given to the Windows program as Z:\\... (a
                     Windows path, backslashes) against the Linux answers to
                     the Linux path; that last one is skipped when --windows is
                     not an .exe. In --stats the value of "load_ms" is left out
                     of the comparison (a load time); the rest of the line must
                     match byte for byte.
  once               --help, --version, a wrong option, a bad --seed, no
                     folder argument, and a folder that does not exist.
A difference prints the folder, the mode, the question, the first differing
line of both outputs (around its first differing byte) and a command to run
it again; the status is then 1.

Listing order. The walk loads files in the order the directory listing gives
them. On Linux (ext4) that is hash order; Wine 8 lists a folder of the Linux
file system sorted by name, case-insensitively (a, A子, b, ..., Z, 中, 学习,
...), as NTFS does; checked with a MinGW _wreaddir program, and it gives the
same for a Z:\\ path and a Linux one. The two orders differ even for
examples/知识库, whose two top-level files Linux loads as 问候与介绍.txt,
英语单词.txt and Wine the other way round, which changes "pair" numbers, the
fallback's first suggestion and the order of candidates. So every folder here
holds at most one file that loads anything and at most one subfolder with such
files, besides entries that load nothing (the walk takes a folder's files
before its subfolders, so that fixes the load order); the example folder is
copied that way, its files nested in walk order, a folder's entries by name.

Only the Python standard library is used.
"""

import argparse
import concurrent.futures
import json
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

REPO = Path(__file__).resolve().parents[2]
EXAMPLE_FOLDER = REPO / "examples" / "知识库"
KNOWLEDGE = "知识库"
RUN_TIMEOUT = 300  # seconds; Wine's first start in a new prefix takes a while
STAGES = ("arithmetic", "english", "exact", "reverse", "question_containment",
          "answer_containment", "similarity", "fallback")

# ---------------------------------------------------------------------------
# Questions for the example folder: every stage, arithmetic at its limits,
# and input the Windows console layer could mangle.

EXAMPLE_QUESTIONS = [
    "你好", "你好吗？", "一年有多少天？", "一年有多少天", "长城有多长",   # exact
    "apple", "APPLE", "Kiwi", "kiwi", "cHeRrY",                        # english
    "苹果", "猕猴桃", "香蕉",                                          # reverse
    "首都", "长城", "你好 吗",                                         # question containment
    "我想吃苹果", "I like 香蕉 very much", "大象和长颈鹿",             # answer containment
    "中国首都是哪里", "日本的首都在哪里", "一年有几天", "天空为什么是蓝的",
    "a", "abc", "Tovix", "Appel",                                      # similarity
    "北京", "xyzzy 不相干", "很高兴见到你", "1e400", "10%3",           # fallback
    "1+1", "(1+2)*3", "12*34", "10/3", "7//2", "2**10", "2**-1", "-2**2",
    "2**3**2", "2**0.5", "4**0.5", "-8**(1/3)", "3**-2", "10**-5", "0.1+0.2",
    "1-0.9", "99999999999999999999*99999999999999999999", "1 + 2 * 3", "+5",
    "1++2", "-0", "2**64", "2**-1074", "2**-1000",
    "2**100000", "10**100000", "2**3321928", "2**3321929", "9**9**9",  # big exponents
    "1/0", "5/0", "0/0", "5//0", "0**-1", "0**0", "(-2)**0.5", "(1+2", "3+",
    "你好？apple?1+1", "你好？？再见", "苹果？Apple?2**8？长城", "？你好", "你好？",
    "?？?", "？", "？？", "a？b?c", "  你好  ？　再见　",                # segments
    "", "   ", "\u3000\u00a0\t", "１＋２",
]

# Raw input lines (bytes): invalid UTF-8, NUL, ^Z (end of file for a stdin in
# text mode), CRs inside and at the end of a line.
EXAMPLE_RAW_LINES = [
    "你好".encode() + b"\r",
    "苹果".encode() + b"\r\r",
    "不相干的".encode() + b"\xff",
    b"\xe4\xbd",
    b"\xc0\xaf" + "你好".encode(),
    "你好\r再见".encode(),
    b"nul\x00byte",
    "你好\x1a再见".encode(),
    "苹果\x1a".encode(),
]

EXAMPLE_JSON_LINES = [
    json.dumps("你好\n再见", ensure_ascii=False),
    json.dumps("\u3000苹果\u00a0"),
    json.dumps("😀？apple"),
    json.dumps("2**10？1/0", ensure_ascii=False),
    '"\\u4f60\\u597d"',
    '"\\ud83d\\ude00"',
    '"nul\\u0000byte"',
    "",
    "123",
    "null",
    '"unterminated',
    '"\\ud800"',
    '  "你好"  ',
]

# ---------------------------------------------------------------------------
# Random folders.

DIR_NAMES = ["常识", "学习 资料", "第一章", "生活 小贴士", "历史", "地理与天文", "资料.txt",
             "新建文件夹", "笔记（旧）", "问答 集", "全角\u3000空格", "表情😀", "子目录", "第 2 层",
             "百科", "旅行", "厨房", "古诗 词", "数学", "动物"]
FILE_STEMS = ["问答", "常见问题", "动物 名称", "英语单词", "日常", "百科", "杂项（二）",
              "新建 文本文档", "第2部分", "你好？", "知识 点", "读书笔记", "😀表情", "天气", "节日"]
TXT_EXTENSIONS = [".txt", ".txt", ".txt", ".TXT", ".Txt", ".tXt"]
OTHER_FILES = ["说明.md", "备份.txt.bak", "资料.text", "图片.png", "txt", "旧.tx", "无扩展名",
               "说明.txt.old", "数据.csv", "表格 .txtx"]

SUBJECTS = ["长江", "黄河", "北京", "上海", "熊猫", "月亮", "太阳", "电脑", "手机", "咖啡",
            "茶叶", "春节", "中秋节", "围棋", "长城", "故宫", "西湖", "数学", "物理", "音乐",
            "饺子", "地球", "火星", "唐诗", "汉字", "筷子", "丝绸", "京剧", "太极拳", "自行车"]
PREDICATES = ["是什么", "有多长", "在哪里", "怎么读", "有什么用", "为什么重要", "是谁发明的",
              "什么时候开始的", "怎么做", "有多大", "好不好", "的历史"]
ENGLISH = [("Apple", "苹果"), ("Banana", "香蕉"), ("Tiger", "老虎"), ("Book", "书本"),
           ("River", "河流"), ("Moon", "月亮"), ("Coffee", "咖啡"), ("Tea", "茶"),
           ("Panda", "熊猫"), ("Music", "音乐"), ("Hello", "你好"), ("Ok", "好的"), ("Sun", "太阳")]
ONE_CHARACTER = ["好", "a", "？", "水", "Z", "😀", "?"]
HANZI = ("的一是在不了有和人这中大为上个国我以要他时来用们生到作地于出就分对成会可主发年动同工"
         "也能下过子说产种面而方后多定行学法所民得经十三之进着等部度家电力里如水化高自二理起小物")
JUNK_CHARACTERS = list(HANZI[:30]) + ["a", "Q", " ", "\t", "\u3000", "\u00a0", "\u200b", "\ufeff",
                                      "😀", "é", "？", "?", "\u2028", "\U0010ffff"]
BLANKS = [" ", "\t", "\u3000", "\u00a0", " \t", "\u3000\u00a0", "\u00a0 \u3000"]
BAD_BYTES = [b"\xff", b"\xfe", b"\x80", b"\xc0\xaf", b"\xed\xa0\x80", b"\xe4\xbd", b"\xf5\x80\x80\x80"]


class FolderMaker:
    """Builds one random folder; remembers what its questions and answers are."""

    def __init__(self, seed):
        self.rng = random.Random(seed)
        self.loaded = []   # (question, answer) of files that load
        self.ghosts = []   # questions of files that fail to load
        self.english_answers = []

    # Texts ---------------------------------------------------------------

    def mark(self):
        return self.rng.choices(["？", "?", "", "？？", "??"], [40, 20, 30, 5, 5])[0]

    def phrase(self, n):
        return "".join(self.rng.choice(HANZI) for _ in range(n))

    def question(self, earlier):
        r = self.rng
        kind = r.randrange(100)
        if kind < 45:
            return r.choice(SUBJECTS) + r.choice(["", "的"]) + r.choice(PREDICATES) + self.mark()
        if kind < 65:
            word = r.choice(ENGLISH)[0]
            return r.choice([word, word.lower(), word.upper(), word.swapcase()])
        if kind < 72:
            return r.choice(ONE_CHARACTER)
        if kind < 82 and earlier:
            return r.choice(earlier)
        if kind < 89:
            return r.choice(SUBJECTS) + "\n" + self.phrase(r.randint(2, 6)) + self.mark()
        return "".join(r.choice(JUNK_CHARACTERS) for _ in range(r.randint(2, 12))).strip() or "空"

    def answer(self, question):
        r = self.rng
        for word, meaning in ENGLISH:
            if question.lower() == word.lower() and r.random() < 0.8:
                return meaning
        kind = r.randrange(100)
        if kind < 15:
            return r.choice(ENGLISH)[1]
        text = r.choice(SUBJECTS) + self.phrase(r.randint(3, 20)) + "。"
        if kind < 30:
            text += "\n" + self.phrase(r.randint(2, 10))
        return text

    def pairs(self, earlier):
        out = []
        for _ in range(self.rng.randint(8, 40)):
            q = self.question(earlier)
            out.append((q, self.answer(q)))
        return out

    def file_text(self, pairs, dangling=None, bom=False):
        """A knowledge file of `pairs` (and a last question without an answer).
        A byte-order mark is kept by the loader: it is part of the first
        question."""
        r = self.rng
        ends = r.choices(["\n", "\r\n", "\r", "mixed"], [5, 3, 1, 1])[0]

        def line_break():
            return r.choice(["\n", "\r\n", "\r"]) if ends == "mixed" else ends

        def separator():
            s = line_break()
            for _ in range(r.randrange(3)):
                s += (r.choice(BLANKS) if r.random() < 0.6 else "") + line_break()
            return s + line_break()

        def block(text):
            # A line break inside a block, now and then with blanks beside it.
            return "".join(
                (r.choice(["", " ", "\u3000"]) + line_break() if c == "\n" else c) for c in text)

        blocks = [t for pair in pairs for t in pair] + ([dangling] if dangling else [])
        text = "\ufeff" if bom else ""
        if not bom and r.random() < 0.2:
            text += r.choice(BLANKS) + line_break() + line_break()
        text += separator().join(block(b) for b in blocks)
        if r.random() < 0.5:
            text += separator()
        return text.encode()

    # Entries ---------------------------------------------------------------

    def unique_name(self, taken, candidates):
        # Windows names ignore case, so none may differ from another by case alone.
        for _ in range(100):
            name = self.rng.choice(candidates)
            if name.casefold() not in taken:
                taken.add(name.casefold())
                return name
        name = f"{self.rng.choice(candidates)} {len(taken)}"
        taken.add(name.casefold())
        return name

    def decoy(self, folder, taken):
        """An entry that loads nothing, wherever the listing puts it."""
        r = self.rng
        kind = r.randrange(9)
        if kind == 8:
            # A symbolic link to a folder outside the tree whose file would
            # load: neither walked nor read, on either system.
            outside = self.outside / f"链接目标 {len(self.ghosts)}"
            outside.mkdir(parents=True)
            pairs = self.pairs([])
            self.ghosts += [q for q, _ in pairs]
            (outside / "外面.txt").write_bytes(self.file_text(pairs))
            os.symlink(outside, folder / self.unique_name(taken, ["链接", "快捷方式.txt"]))
            return
        if kind == 0:
            name = self.unique_name(taken, OTHER_FILES)
            data = self.file_text(self.pairs([]))
        elif kind == 1:
            name, data = self.unique_name(taken, ["空白.txt", "空的.TXT"]), b""
        elif kind == 2:
            name = self.unique_name(taken, ["只有空格.txt", "空行.Txt"])
            data = ("\r\n".join(r.choice(BLANKS) for _ in range(3)) + "\r\n").encode()
        elif kind == 3:
            name, data = self.unique_name(taken, ["只有标记.txt", "标记.TXT"]), "\ufeff\n\u3000\n".encode()
        elif kind == 4:
            name = self.unique_name(taken, ["单个问题.txt", "孤单.TXT"])
            q = r.choice(SUBJECTS) + "孤单的问题？"
            self.ghosts.append(q)
            data = q.encode() + b"\n"
        elif kind == 5:
            name = self.unique_name(taken, ["一个字.txt", "单字.Txt"])
            data = self.file_text([(c, self.phrase(3)) for c in r.sample(ONE_CHARACTER, 3)])
        elif kind == 6:
            name = self.unique_name(taken, ["坏字节.txt", "乱码.TXT"])
            pairs = self.pairs([])
            self.ghosts += [q for q, _ in pairs]
            data = self.file_text(pairs)
            at = r.randrange(len(data) + 1)
            data = data[:at] + r.choice(BAD_BYTES) + data[at:]
        else:
            sub = folder / self.unique_name(taken, ["空文件夹", "杂物", "旧资料.txt"])
            sub.mkdir()
            sub_taken = set()
            for _ in range(r.randrange(3)):
                self.decoy(sub, sub_taken)
            return
        (folder / name).write_bytes(data)

    def build(self, root, long_names=False):
        """A chain of folders, each with at most one file that loads and at
        most one subfolder that holds such files, among decoys; with
        `long_names`, folder names so long that the deepest paths pass
        Windows' MAX_PATH of 260 characters."""
        r = self.rng
        root.mkdir(parents=True)
        # Link targets live beside the tree, not in it.
        self.outside = root.parent / (root.name + " 之外")
        folder = root
        depth = r.randint(5, 8)
        for level in range(depth + 1):
            taken = set()
            if r.random() < 0.85:
                name = self.unique_name(taken, FILE_STEMS) + r.choice(TXT_EXTENSIONS)
                taken.add(name.casefold())
                earlier = [q for q, _ in self.loaded]
                pairs = self.pairs(earlier)
                dangling = self.question(earlier) if r.random() < 0.3 else None
                bom = r.random() < 0.2
                data = self.file_text(pairs, dangling, bom)
                if bom:
                    pairs[0] = ("\ufeff" + pairs[0][0], pairs[0][1])
                if r.random() < 0.08:
                    at = r.randrange(len(data) + 1)
                    data = data[:at] + r.choice(BAD_BYTES) + data[at:]
                    self.ghosts += [q for q, _ in pairs]
                else:
                    self.loaded += pairs
                    self.english_answers += [a for q, a in pairs if q.isascii() and q.isalpha()]
                if r.random() < 0.15:
                    # A symbolic link to a file is read as the file.
                    self.outside.mkdir(parents=True, exist_ok=True)
                    target = self.outside / f"文件 {level}.txt"
                    target.write_bytes(data)
                    os.symlink(target, folder / name)
                else:
                    (folder / name).write_bytes(data)
            for _ in range(r.randrange(4)):
                self.decoy(folder, taken)
            if level < depth:
                name = self.unique_name(taken, DIR_NAMES)
                if long_names:
                    name += " " + "很长的文件夹名字" * 6
                folder = folder / name
                folder.mkdir()

    # Questions -------------------------------------------------------------

    def misspelt(self, text):
        r = self.rng
        chars = list(text)
        at = r.randrange(len(chars))
        action = r.randrange(3)
        if action == 0:
            chars[at] = r.choice(HANZI)
        elif action == 1:
            chars.insert(at, r.choice(HANZI))
        elif len(chars) > 2:
            del chars[at]
        return "".join(chars)

    def arithmetic(self):
        r = self.rng

        def number():
            kind = r.randrange(5)
            if kind == 0:
                return str(r.randint(0, 10 ** r.randint(1, 30)))
            if kind == 1:
                return f"{r.randint(0, 999)}.{r.randint(0, 9999)}"
            if kind == 2:
                return "-" + str(r.randint(1, 99))
            return str(r.randint(0, 20))

        kind = r.randrange(8)
        if kind == 0:
            return f"{r.choice(['2', '3', '10', '7'])}**{r.randint(100, 20000)}"
        if kind == 1:
            return f"{number()}{r.choice(['/', '//'])}0"
        if kind == 2:
            return f"10**-{r.randint(1, 60)}"
        if kind == 3:
            return f"({number()}{r.choice('+-*/')}{number()}){r.choice(['*', '**', '//'])}{r.randint(0, 5)}"
        if kind == 4:
            return f"{number()} {r.choice(['+', '-', '*', '/'])} {number()}"
        if kind == 5:
            return f"{number()}**0.5"
        if kind == 6:
            return r.choice(["(1+2", "3+", "1**", "()", "2**(-1)", "-(-3)", "1e5", "0**0"])
        return f"{number()}{r.choice(['+', '-', '*', '/', '//', '**'])}{number()}"

    def junk(self):
        r = self.rng
        kind = r.randrange(6)
        if kind == 0:
            return b"".join(r.choice([r.choice(BAD_BYTES), r.choice(HANZI).encode()])
                            for _ in range(r.randint(1, 5)))
        if kind == 1:
            return r.choice([b"\x00", b"a\x00b", "你\x00好".encode(), "问\x1a题".encode()])
        if kind == 2:
            return r.choice(BLANKS).encode()
        if kind == 3:
            return r.choice(["？？", "?？?", "？ ？", ""]).encode()
        if kind == 4:
            return (self.phrase(2) + "\r" + self.phrase(2)).encode()
        return "".join(r.choice(JUNK_CHARACTERS) for _ in range(r.randint(1, 20))).encode()

    def questions(self):
        """Plain input lines (bytes) and JSON input lines for this folder."""
        r = self.rng
        loaded = [q for q, _ in self.loaded] or ["空"]
        answers = [a for _, a in self.loaded] or ["空"]
        one_line = lambda q: q.split("\n")[0]
        drawn = []

        def take(n, make):
            for _ in range(n):
                drawn.append(make())

        take(15, lambda: one_line(r.choice(loaded)))                     # exact
        take(8, lambda: one_line(r.choice(loaded)).rstrip("?？"))        # mark taken off
        take(4, lambda: one_line(r.choice(loaded)) + r.choice(["？", "?"]))
        take(10, lambda: self.misspelt(one_line(r.choice(loaded))))      # similarity

        def substring():
            q = one_line(r.choice(loaded)).rstrip("?？")
            if len(q) < 3:
                return q
            start = r.randrange(len(q) - 1)
            return q[start:r.randint(start + 2, len(q))]

        take(10, substring)                                              # containment
        take(6, lambda: r.choice(["请问", "我想知道", "你知道"]) + one_line(r.choice(loaded))
             + r.choice(["", "呢", "吗"]))
        english = self.english_answers or ["苹果"]
        take(6, lambda: one_line(r.choice(english)))                     # reverse
        take(6, lambda: r.choice(["我喜欢", "今天的", ""]) + one_line(r.choice(english))
             + r.choice(["和", "还有"]) + one_line(r.choice(answers))[:4])
        take(4, lambda: one_line(r.choice(answers)))

        def english_word():
            word = r.choice(ENGLISH + [("Xylophone", ""), ("Pandas", ""), ("Mo", "")])[0]
            return r.choice([word, word.lower(), word.upper(), word.swapcase()])

        take(8, english_word)
        if self.ghosts:
            take(4, lambda: one_line(r.choice(self.ghosts)))
        take(10, self.arithmetic)
        lines = [q.replace("\n", "").encode() for q in drawn]
        for _ in range(10):
            lines.append(self.junk())
        for _ in range(12):                                              # segments
            parts = [r.choice(drawn + [""]) for _ in range(r.randint(2, 4))]
            text = parts[0]
            for p in parts[1:]:
                text += r.choice(["？", "?", "？？", " ? ", "?？"]) + p
            if r.random() < 0.3:
                text = r.choice(["？", "?"]) + text
            lines.append(text.encode())
        r.shuffle(lines)

        json_lines = []
        multi_line = [q for q in loaded if "\n" in q]
        for q in r.sample(multi_line, min(3, len(multi_line))):
            json_lines.append(json.dumps(q, ensure_ascii=r.random() < 0.5))
        for q in r.sample(drawn, 5):
            json_lines.append(json.dumps(r.choice(["", "\u3000", "\t"]) + q + r.choice(["", "\n"]),
                                         ensure_ascii=r.random() < 0.5))
        json_lines += r.sample(EXAMPLE_JSON_LINES, 4)
        return lines, json_lines


def copy_one_file_per_folder(source, target):
    """Copies the knowledge files of `source` into `target`, one to a folder,
    each nested in a folder named after it, in walk order with each folder's
    entries taken by name (files of a folder before its subfolders)."""
    files = []

    def walk(folder):
        entries = sorted(os.scandir(folder), key=lambda e: e.name)
        files.extend(Path(e.path) for e in entries if e.is_file())
        for e in entries:
            if e.is_dir():
                walk(e.path)

    walk(source)
    folder = target
    folder.mkdir(parents=True)
    for i, f in enumerate(files):
        if i > 0:
            folder = folder / f.stem
            folder.mkdir()
        shutil.copyfile(f, folder / f.name)


# ---------------------------------------------------------------------------
# Running and comparing.

class Program:
    def __init__(self, path, wine, run_with=""):
        self.path = path
        self.under_wine = path.lower().endswith(".exe")
        self.prefix = [wine, path] if self.under_wine else run_with.split() + [path]
        self.env = dict(os.environ)
        if self.under_wine:
            self.env.setdefault("WINEDEBUG", "-all")

    def run(self, args, stdin_path):
        command = self.prefix + args
        # Wine itself now and then dies by a signal (SIGKILL, SIGSEGV) while a
        # program ends with threads still at work, when many Wine processes
        # run at once; the program has printed everything by then. A run
        # that dies so is made again, twice at most, and counted; a run that
        # ends by itself, whatever its status and output, counts as it is.
        for attempt in range(3):
            try:
                with open(stdin_path, "rb") as stdin:
                    done = subprocess.run(command, stdin=stdin, stdout=subprocess.PIPE,
                                          stderr=subprocess.DEVNULL, env=self.env,
                                          timeout=RUN_TIMEOUT)
            except subprocess.TimeoutExpired as e:
                return f"timed out after {RUN_TIMEOUT} s", e.stdout or b""
            except OSError as e:
                return f"could not start: {e}", b""
            if not (self.under_wine and done.returncode < 0) or attempt == 2:
                return done.returncode, done.stdout
            Program.wine_deaths += 1

    wine_deaths = 0


def windows_path(path):
    """/tmp/x/知识库 as Wine's Z: drive shows it: Z:\\tmp\\x\\知识库."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def output_lines(data):
    parts = data.split(b"\n")
    lines = [p + b"\n" for p in parts[:-1]]
    if parts[-1]:
        lines.append(parts[-1])
    return lines


def shown(data, at, width=100):
    """`data` around byte `at`, escaped, so that long lines stay readable."""
    start, end = max(0, at - width), min(len(data), at + width)
    # Not from or to the middle of a UTF-8 sequence.
    while 0 < start < len(data) and 0x80 <= data[start] < 0xC0 and at - start < width + 3:
        start -= 1
    while end < len(data) and 0x80 <= data[end] < 0xC0 and end - at < width + 3:
        end += 1
    text = data[start:end].decode("utf-8", errors="backslashreplace")
    return ("…" if start > 0 else "") + repr(text) + ("…" if end < len(data) else "")


def first_difference(a, b):
    """(line index, byte offset in that line, line of a, line of b); lines are
    None past the end of an output."""
    la, lb = output_lines(a), output_lines(b)
    for i in range(max(len(la), len(lb))):
        x = la[i] if i < len(la) else None
        y = lb[i] if i < len(lb) else None
        if x != y:
            k = 0
            if x is not None and y is not None:
                while k < min(len(x), len(y)) and x[k] == y[k]:
                    k += 1
            return i, k, x, y
    return None


LOAD_MS = re.compile(rb'"load_ms":-?[0-9][0-9.eE+-]*')


class Case:
    """One comparison: a folder, a mode, the arguments and input of each side."""

    def __init__(self, folder_name, mode, folder, linux_args, windows_args, stdin, questions,
                 mask_load_ms=False, must_reach_stages=False):
        self.folder_name, self.mode, self.folder = folder_name, mode, folder
        self.linux_args, self.windows_args = linux_args, windows_args
        self.stdin, self.questions = stdin, questions
        self.mask_load_ms, self.must_reach_stages = mask_load_ms, must_reach_stages


def write_input(path, lines):
    """One question a line; every ninth line ends in CR LF, which both sides
    must take as a line end."""
    data = b""
    for i, line in enumerate(lines):
        data += line + (b"\r\n" if i % 9 == 4 else b"\n")
    path.write_bytes(data)


def cases_for(name, folder, work, seed, plain, json_lines, windows, must_reach_stages=False):
    """The comparisons of one knowledge folder."""
    work.mkdir(parents=True, exist_ok=True)
    plain_in, json_in, empty_in = work / "questions.txt", work / "questions.json", work / "empty.in"
    write_input(plain_in, plain)
    write_input(json_in, [line.encode() for line in json_lines])
    empty_in.write_bytes(b"")
    d = str(folder)
    cases = [
        Case(name, "--first", d, ["--first", d], ["--first", d], plain_in, plain,
             must_reach_stages=must_reach_stages),
        Case(name, f"--seed {seed} --timings", d, ["--seed", str(seed), "--timings", d],
             ["--seed", str(seed), "--timings", d], plain_in, plain),
        Case(name, "--json-input --first", d, ["--json-input", "--first", d],
             ["--json-input", "--first", d], json_in, [line.encode() for line in json_lines]),
        Case(name, "--stats", d, ["--stats", d], ["--stats", d], empty_in, [], mask_load_ms=True),
    ]
    if windows.under_wine:
        cases.append(Case(name, "--first, folder as Z:\\ path", d, ["--first", d],
                          ["--first", windows_path(d)], plain_in, plain))
    return cases


def command_line_cases(work):
    empty_in = work / "empty.in"
    empty_in.write_bytes(b"")
    questions = ["你好", "1+1", "2**100", "苹果？1/0"]
    asked = work / "questions.txt"
    write_input(asked, [q.encode() for q in questions])
    missing = str(work / "不存在的 知识库")
    return [
        Case("(command line)", "--version", "", ["--version"], ["--version"], empty_in, []),
        Case("(command line)", "--help", "", ["--help"], ["--help"], empty_in, []),
        Case("(command line)", "--bogus", "", ["--bogus", missing], ["--bogus", missing],
             empty_in, []),
        Case("(command line)", "--seed 12x", "", ["--seed", "12x", missing],
             ["--seed", "12x", missing], empty_in, []),
        Case("(command line)", "no folder", "", ["--first"], ["--first"], empty_in, []),
        Case("(command line)", "--first, missing folder", missing, ["--first", missing],
             ["--first", missing], asked, [q.encode() for q in questions]),
    ]


def stage_counts(output):
    """How many replies of each stage the JSON lines of `output` hold."""
    counts = {}
    for line in output.splitlines():
        try:
            for reply in json.loads(line).get("replies", []):
                counts[reply["stage"]] = counts.get(reply["stage"], 0) + 1
        except (ValueError, AttributeError, KeyError, TypeError):
            pass
    return counts


def compare(case, linux_result, windows_result, windows, kept):
    """Failure lines for one comparison; none when it passes."""
    (linux_rc, linux_out), (windows_rc, windows_out) = linux_result, windows_result
    if case.mask_load_ms:
        linux_out = LOAD_MS.sub(b'"load_ms":(left out)', linux_out)
        windows_out = LOAD_MS.sub(b'"load_ms":(left out)', windows_out)
    problems = []
    if linux_rc != windows_rc:
        problems.append(f"  exit status: linux {linux_rc}, windows {windows_rc}")
    difference = first_difference(linux_out, windows_out)
    if difference:
        i, k, x, y = difference
        problems.append(f"  output differs at line {i + 1}, byte {k}")
        if i < len(case.questions):
            problems.append(f"  question: {shown(case.questions[i], 0, 200)}")
        elif case.questions:
            problems.append("  question: (none: past the last question)")
        problems.append(f"  linux:    {'(no line)' if x is None else shown(x, k)}")
        problems.append(f"  windows:  {'(no line)' if y is None else shown(y, k)}")
    if case.must_reach_stages and linux_rc == 0:
        missing = [s for s in STAGES if s not in stage_counts(linux_out)]
        if missing:
            problems.append(f"  the questions reach no {', '.join(missing)} reply any more")
    if not problems:
        return []
    where = case.folder or "(none)"
    if case.folder and not kept:
        where += " (removed: run again with --keep)"
    rerun = " ".join(windows.prefix + [f"'{a}'" for a in case.windows_args])
    return [f"FAIL {case.folder_name} [{case.mode}]", f"  folder:   {where}", *problems,
            f"  rerun:    {rerun} < '{case.stdin}'"]


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0],
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--linux", default=str(REPO / "build" / "release" / "tovix-query"),
                        help="the Linux tovix-query (default: %(default)s)")
    parser.add_argument("--windows", required=True,
                        help="the Windows tovix-query.exe (run under Wine), or any other "
                             "program, run directly")
    parser.add_argument("--wine", default="wine", help="the Wine loader (default: wine)")
    parser.add_argument("--run-with", default="",
                        help="a command (split at spaces) that runs a --windows program that is "
                             "not an .exe")
    parser.add_argument("--seed", type=int, default=1, help="seed of the random folders")
    parser.add_argument("--folders", type=int, default=6, help="number of random folders")
    parser.add_argument("--keep", action="store_true",
                        help="keep the generated folders and inputs, and say where")
    options = parser.parse_args()

    linux = Program(options.linux, options.wine)
    windows = Program(options.windows, options.wine, options.run_with)
    base = Path(tempfile.mkdtemp(prefix="tovix-querydiff-"))
    try:
        example = base / "样例" / KNOWLEDGE
        copy_one_file_per_folder(EXAMPLE_FOLDER, example)
        plain = [q.encode() for q in EXAMPLE_QUESTIONS] + EXAMPLE_RAW_LINES
        cases = cases_for("样例", example, base / "样例", options.seed, plain,
                          EXAMPLE_JSON_LINES, windows, must_reach_stages=True)
        for i in range(1, options.folders + 1):
            name = f"随机 {i}"
            maker = FolderMaker(options.seed * 1000003 + i)
            maker.build(base / name / KNOWLEDGE, long_names=i == 1)
            plain, json_lines = maker.questions()
            cases += cases_for(name, base / name / KNOWLEDGE, base / name, options.seed + i,
                               plain, json_lines, windows)
        (base / "命令行").mkdir()
        first_cases = command_line_cases(base / "命令行")

        # The command-line cases run first and one at a time: the first Wine
        # start may set up its prefix, which is best not done by several at once.
        results = {}
        for case in first_cases:
            results[id(case)] = (linux.run(case.linux_args, case.stdin),
                                 windows.run(case.windows_args, case.stdin))
        with concurrent.futures.ThreadPoolExecutor(max_workers=min(8, os.cpu_count() or 2)) as pool:
            linux_runs, pending = {}, {}
            for case in cases:
                key = (tuple(case.linux_args), str(case.stdin))
                if key not in linux_runs:  # the Z:\ case reuses the Linux --first run
                    linux_runs[key] = pool.submit(linux.run, case.linux_args, case.stdin)
                pending[id(case)] = (linux_runs[key],
                                     pool.submit(windows.run, case.windows_args, case.stdin))
            for case in cases:
                a, b = pending[id(case)]
                results[id(case)] = (a.result(), b.result())

        passed = failed = 0
        tally = {}
        for case in first_cases + cases:
            linux_result, windows_result = results[id(case)]
            if case.mode == "--first":
                for stage, n in stage_counts(linux_result[1]).items():
                    tally[stage] = tally.get(stage, 0) + n
            report = compare(case, linux_result, windows_result, windows, options.keep)
            if report:
                failed += 1
                print("\n".join(report), flush=True)
            else:
                passed += 1
        skipped = 0 if windows.under_wine else options.folders + 1
        print("replies by stage (Linux, --first): "
              + ", ".join(f"{s} {tally.get(s, 0)}" for s in STAGES))
        if options.keep:
            print(f"folders and inputs kept in {base}")
        if Program.wine_deaths:
            print(f"runs made again after Wine died by a signal: {Program.wine_deaths}")
        print(f"{passed} passed, {failed} failed" + (f", {skipped} skipped" if skipped else ""))
        return 1 if failed else 0
    finally:
        if not options.keep:
            shutil.rmtree(base, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
