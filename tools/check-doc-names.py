#!/usr/bin/env python3
"""Checks that what the docs cite still exists.

Every name in backticks in README.md and docs/*.md is one of:
- a file of this tree (its first part is a top-level folder of the tree):
  the file or folder must exist (a trailing ":<line>" or a glob is allowed);
- a test (`Suite.Case`, `Suite/Case.Name` or `Suite.*`): a TEST, TEST_F or
  TEST_P of that suite and case must be in the sources;
- a function, type or key (`Name`, `Name()`, `Class::Name`): the name must
  appear as a word in the sources.
Anything else (commands, options, texts, runtime paths) is not checked.
Prints each cited name that is gone with the doc and line, and exits 1.
"""
import glob
import os
import re
import sys

ROOT = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), ".."))
SOURCE_SUFFIXES = (".cpp", ".h", ".hpp", ".c", ".py", ".sh", ".cmake", ".txt", ".in", ".INI", ".ini", ".json",
                   ".service", ".desktop", ".csv", ".hwt", ".lng", ".map")
SKIP_DIRS = {".git", "build", "node_modules"}

IDENT = r"[A-Za-z_][A-Za-z0-9_]*"
# Names the docs cite on purpose though no source has them: a pattern, a
# function that is said not to be provided, and the classic design's
# globals that the text sets the code against.
NOT_IN_SOURCES = {"Interface::Method", "WritePrivateProfileSectionA", "g_bDialogOK"}
# Folders of the install tree that share their first part with a folder of
# the source tree.
INSTALL_FOLDERS = ("lib/mvn",)
TEST_RE = re.compile(r"^(?:(%s)/)?(%s)\.(%s|\*)(?:/\d+)?$" % (IDENT, IDENT, IDENT))
NAME_RE = re.compile(r"^(%s(?:::%s)*)(?:\(\))?$" % (IDENT, IDENT))


def tree_files():
    for folder, dirs, files in os.walk(ROOT):
        dirs[:] = [d for d in dirs if d not in SKIP_DIRS and not d.startswith("build")]
        for name in files:
            yield os.path.join(folder, name)


def looks_like_code_name(name):
    """A name that only code would have: CamelCase with an inner capital, an
    underscore, or a scope. Plain words (`prnsetup`, `Send`) are not checked,
    as the docs use them for programs and texts as well."""
    if "::" in name or "_" in name.strip("_"):
        return True
    return bool(re.match(r"^[A-Z][a-z0-9]+[A-Z]", name)) or bool(re.match(r"^[a-z]+[A-Z]", name))


def known_word(name, words):
    """A word of the sources; a platform function is also cited without its
    A/W ending (`RegDeleteKey`), and a flag or system call without its
    prefix (`ALLOCATE_BUFFER`, `pidfd_open`)."""
    if name in words or name + "A" in words or name + "W" in words:
        return True
    return any(word.endswith("_" + name) for word in words)


def main():
    top_level = {e for e in os.listdir(ROOT) if os.path.isdir(os.path.join(ROOT, e)) and not e.startswith(".")
                 and not e.startswith("build")}
    sources = []
    test_cases = set()
    test_suites = set()
    test_re = re.compile(r"\b(?:TEST|TEST_F|TEST_P|TYPED_TEST)\s*\(\s*(%s)\s*,\s*(%s)\s*\)" % (IDENT, IDENT))
    instantiate_re = re.compile(r"INSTANTIATE_TEST_SUITE_P\s*\(\s*(%s)\s*,\s*(%s)" % (IDENT, IDENT))
    for path in tree_files():
        if path.endswith(".md") or not (path.endswith(SOURCE_SUFFIXES) or os.path.basename(path) == "CMakeLists.txt"
                                        or os.path.basename(os.path.dirname(path)) in ("tools", ".ci")):
            continue
        try:
            text = open(path, encoding="utf-8", errors="replace").read()
        except OSError:
            continue
        sources.append(text)
        for suite, case in test_re.findall(text):
            test_cases.add((suite, case))
            test_suites.add(suite)
        for prefix, suite in instantiate_re.findall(text):
            test_suites.add(prefix + "/" + suite)
    words = set(re.findall(IDENT, "\n".join(sources)))

    docs = [os.path.join(ROOT, "README.md")] + sorted(glob.glob(os.path.join(ROOT, "docs", "*.md")))
    gone = []
    for doc in docs:
        in_fence = False
        for number, line in enumerate(open(doc, encoding="utf-8"), 1):
            if line.lstrip().startswith("```"):
                in_fence = not in_fence
                continue
            if in_fence:
                continue
            for cited in re.findall(r"`([^`\n]+)`", line):
                problem = check(cited.strip(), top_level, words, test_cases, test_suites)
                if problem:
                    gone.append("%s:%d: `%s` %s" % (os.path.relpath(doc, ROOT), number, cited, problem))
    for entry in gone:
        print(entry)
    if gone:
        print("%d cited names do not exist" % len(gone))
        return 1
    print("every file, test and function the docs cite exists (%d docs)" % len(docs))
    return 0


def check(cited, top_level, words, test_cases, test_suites):
    # A file of the tree.
    first = cited.split("/", 1)[0]
    if "/" in cited and first in top_level and " " not in cited and "<" not in cited and "$" not in cited:
        path = re.sub(r":\d+(-\d+)?$", "", cited).rstrip("/")
        if path.startswith(INSTALL_FOLDERS):
            return None
        # A built program or module is cited by its source's name.
        if glob.glob(os.path.join(ROOT, path)) or glob.glob(os.path.join(ROOT, path + ".*")):
            return None
        return "names a file that does not exist"
    # A test.
    match = TEST_RE.match(cited)
    if match and cited[0].isupper():
        prefix, suite, case = match.groups()
        full_suite = (prefix + "/" + suite) if prefix else suite
        # A file name such as `mvncsend.ini` or `ATTACH.MVN` is no test: a
        # suite and a case are words with small letters, a case begins
        # with a capital.
        if case != "*" and not (re.search(r"[a-z]", suite) and re.match(r"^[A-Z].*[a-z]", case)):
            return None
        if case == "*":
            return None if full_suite in test_suites or suite in test_suites else "names a test suite that does not exist"
        if (suite, case) in test_cases:
            return None
        return "names a test that does not exist"
    # A function, type or key.
    match = NAME_RE.match(cited)
    if match and looks_like_code_name(match.group(1)) and match.group(1) not in NOT_IN_SOURCES:
        missing = [part for part in match.group(1).split("::") if not known_word(part, words)]
        if missing:
            return "names %s, which no source has" % ", ".join(missing)
    return None


if __name__ == "__main__":
    sys.exit(main())
