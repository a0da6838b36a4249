#!/usr/bin/env python3
# misspelt_segments.py: writes segments for the latency benchmarks, made
# another way than similarity_bench's (which starts from the loaded pairs and
# the questions' own character mix), so that figures are not only taken on
# the data the search was tuned on.
#
#   bench/misspelt_segments.py KNOWLEDGE_DIR OUT_DIR [--seed N] [--count N]
#
# Reads the knowledge files themselves (the small ones whole, the largest in
# random windows), tells questions from answers by the file's alternation,
# and writes OUT_DIR/KIND.txt for each kind below, --count lines each (200
# unless given), plus OUT_DIR/all.txt with every line. Chinese-only kinds
# reach the question containment stage, which segments with ASCII letters
# skip. Which lines reach the similarity stage is for the benchmark to find
# out (readiness_bench, stage_latency_bench keep only those).

import argparse
import os
import random
import re

HAN = re.compile("[\u4e00-\u9fff]")
ASCII_LETTER = re.compile("[A-Za-z]")
MARKS = "？?"


def blocks(text):
    return [b.strip() for b in re.split(r"\n[ \t\r]*\n", text.replace("\r\n", "\n")) if b.strip()]


def read_material(folder, rng, window_bytes=1 << 20, windows=24):
    questions, answers = [], []
    files = []
    for root, _, names in os.walk(folder):
        for name in names:
            if name.lower().endswith(".txt"):
                files.append(os.path.join(root, name))
    files.sort()
    for path in files:
        size = os.path.getsize(path)
        with open(path, "rb") as f:
            if size <= 64 << 20:
                parts = [f.read()]
            else:
                parts = []
                for _ in range(windows):
                    f.seek(rng.randrange(0, size - window_bytes))
                    parts.append(f.read(window_bytes))
        for raw in parts:
            text = raw.decode("utf-8", errors="ignore")
            bs = blocks(text)
            if len(parts) > 1:
                # A window starts anywhere: questions are the one-line
                # blocks ending in a question mark or a question word.
                for b in bs[1:-1]:
                    one_line = "\n" not in b
                    if one_line and (b[-1] in MARKS or b.endswith(("是谁", "是什么", "怎么接"))):
                        questions.append(b)
                    else:
                        answers.append(b)
            else:
                questions.extend(bs[0::2])
                answers.extend(bs[1::2])
    return questions, answers


def strip_marks(q):
    while q and q[-1] in MARKS:
        q = q[:-1]
    return q


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("folder")
    parser.add_argument("out")
    parser.add_argument("--seed", type=int, default=11)
    parser.add_argument("--count", type=int, default=200)
    args = parser.parse_args()
    rng = random.Random(args.seed)
    questions, answers = read_material(args.folder, rng)
    zh_questions = [strip_marks(q) for q in questions if not ASCII_LETTER.search(q) and "\n" not in q]
    zh_questions = [q for q in zh_questions if len(q) >= 2]
    answer_lines = [l for a in answers for l in a.split("\n") if len(l) >= 4 and not ASCII_LETTER.search(l)]
    # Characters drawn from the answers (poems, definitions), not the questions.
    pool = [c for l in rng.sample(answer_lines, min(20000, len(answer_lines))) for c in l if HAN.match(c)]
    rare_pool = [chr(c) for c in range(0x3400, 0x4DB5)] + [chr(c) for c in range(0x9FA6, 0x9FEF)]

    def change(s, k):
        s = list(s)
        for _ in range(k):
            if s:
                s[rng.randrange(len(s))] = rng.choice(pool)
        return "".join(s)

    def swap(s):
        s = list(s)
        if len(s) >= 2:
            i = rng.randrange(len(s) - 1)
            s[i], s[i + 1] = s[i + 1], s[i]
        return "".join(s)

    def cut(line, lo, hi):
        n = rng.randint(lo, hi)
        if len(line) <= n:
            return line
        i = rng.randrange(len(line) - n)
        return line[i:i + n]

    def long_answer_text(lo, hi):
        text = ""
        while len(text) < lo:
            text += rng.choice(answer_lines)
        return text[:rng.randint(lo, hi)]

    kinds = {
        # A Chinese question with one to three characters taken from answers.
        "zh_changed": lambda: change(rng.choice(zh_questions), rng.randint(1, 3)),
        # Two neighbouring characters swapped, one changed.
        "zh_swapped": lambda: change(swap(rng.choice(zh_questions)), 1),
        # Polite frame around a changed question.
        "zh_framed": lambda: rng.choice(["请问", "我想知道", "你知道", ""]) +
        change(rng.choice(zh_questions), 1) + rng.choice(["吗", "呀", "啊，谢谢", "是什么意思"]),
        # Four to twenty characters cut from an answer line, one changed.
        "answer_cut": lambda: change(cut(rng.choice(answer_lines), 4, 20), 1),
        # Forty to two hundred characters of answers run together, changed.
        "answer_long": lambda: change(long_answer_text(40, 200), 3),
        # Two to four characters of a question or answer, one changed.
        "zh_short": lambda: change(cut(rng.choice(zh_questions + answer_lines), 2, 4), 1),
        # A question with a rare character put in.
        "rare_in_question": lambda: (lambda q: q[:len(q) // 2] + rng.choice(rare_pool) + q[len(q) // 2:])(
            rng.choice(zh_questions)),
        # Rare characters only, of many lengths.
        "rare_only": lambda: "".join(rng.choice(rare_pool) for _ in range(rng.randint(2, 60))),
        # Characters of answers in random order.
        "pool_random": lambda: "".join(rng.choice(pool) for _ in range(rng.randint(3, 40))),
        # A changed question with Chinese punctuation and full-width spaces put in.
        "zh_punctuated": lambda: (lambda q: q[:len(q) // 3] + rng.choice("，。、；：") +
                                  q[len(q) // 3:2 * len(q) // 3] + rng.choice(["\u3000", "！", "……"]) +
                                  q[2 * len(q) // 3:])(change(rng.choice(zh_questions), 1)),
    }
    os.makedirs(args.out, exist_ok=True)
    everything = []
    for name, make in kinds.items():
        lines = []
        while len(lines) < args.count:
            s = make().strip()
            if s and not any(c in s for c in "?？\n\r") and not re.search(r"\d", s):
                lines.append(s)
        with open(os.path.join(args.out, name + ".txt"), "w", encoding="utf-8") as f:
            f.write("\n".join(lines) + "\n")
        everything.extend(lines)
    rng.shuffle(everything)
    with open(os.path.join(args.out, "all.txt"), "w", encoding="utf-8") as f:
        f.write("\n".join(everything) + "\n")


if __name__ == "__main__":
    main()
