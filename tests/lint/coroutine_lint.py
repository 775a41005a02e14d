"""Flags the two coroutine forms that GCC 12 miscompiles (see src/core/runtime.hpp):
a braced initializer that holds a co_await, and co_spawn(co_await ...)."""
import os
import re
import sys

# Keywords after which a brace opens a block or a body, not an initializer.
BLOCK_WORDS = {"else", "do", "try", "const", "noexcept", "override", "final", "mutable", "namespace"}
DECLARATION_WORDS = {"struct", "class", "union", "enum", "namespace"}
IDENT = re.compile(r"[A-Za-z_][A-Za-z0-9_]*$")


def strip_comments_and_strings(text):
    """The text with comments, string and character literals blanked (line breaks kept)."""
    out = []
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if text.startswith("//", i):
            j = text.find("\n", i)
            j = n if j < 0 else j
            out.append(" " * (j - i))
            i = j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            out.append(re.sub(r"[^\n]", " ", text[i:j]))
            i = j
        elif c == 'R' and text.startswith('R"', i) and (i == 0 or not text[i - 1].isalnum()):
            m = re.match(r'R"([^(]*)\(', text[i:])
            end = text.find(")" + m.group(1) + '"', i) if m else -1
            j = n if end < 0 else end + len(m.group(1)) + 2
            out.append(re.sub(r"[^\n]", " ", text[i:j]))
            i = j
        elif c in "\"'":
            j = i + 1
            while j < n and text[j] != c:
                j += 2 if text[j] == "\\" else 1
            out.append(" " * (min(j + 1, n) - i))
            i = j + 1
        else:
            out.append(c)
            i += 1
    return "".join(out)


def opens_initializer(code, at):
    """Whether the brace at `at` opens a braced initializer."""
    before = code[:at].rstrip()
    if not before:
        return False
    last = before[-1]
    if last in "=(,":
        return True
    if last == ">":
        # A trailing return type ends a lambda's or a function's head: its brace is a body.
        head = before[before.rfind(")") + 1 :] if ")" in before else before
        return "->" not in head and not before.endswith("->")
    m = IDENT.search(before)
    if not m:
        return False
    word = m.group(0)
    if word == "return":
        return True
    if word in BLOCK_WORDS:
        return False
    previous = re.findall(r"[A-Za-z_][A-Za-z0-9_]*", before[: m.start()][-80:])
    if previous and previous[-1] in DECLARATION_WORDS:
        return False
    return True


def matching_brace(code, at):
    depth = 0
    for j in range(at, len(code)):
        if code[j] == "{":
            depth += 1
        elif code[j] == "}":
            depth -= 1
            if depth == 0:
                return j
    return len(code)


def findings(text):
    """(line, what) for every flagged place in one source text."""
    code = strip_comments_and_strings(text)
    found = []
    for m in re.finditer(r"co_spawn\s*\(\s*co_await\b", code):
        found.append((code.count("\n", 0, m.start()) + 1, "co_spawn(co_await ...)"))
    for m in re.finditer(r"\{", code):
        at = m.start()
        if not opens_initializer(code, at):
            continue
        inner = code[at : matching_brace(code, at)]
        if re.search(r"\bco_await\b", inner):
            found.append((code.count("\n", 0, at) + 1, "braced initializer holding a co_await"))
    return found


def scan(root):
    out = []
    for dirpath, _, files in os.walk(root):
        for name in sorted(files):
            if name.endswith((".cpp", ".hpp")):
                path = os.path.join(dirpath, name)
                with open(path, encoding="utf-8") as f:
                    for line, what in findings(f.read()):
                        out.append(f"{os.path.relpath(path, root)}:{line}: {what}")
    return out


if __name__ == "__main__":
    problems = scan(sys.argv[1])
    print("\n".join(problems))
    sys.exit(1 if problems else 0)
