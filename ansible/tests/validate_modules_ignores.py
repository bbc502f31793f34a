# -*- coding: utf-8 -*-
# Copyright (c) 2026 The pelmora developers
# SPDX-License-Identifier: MIT

"""validate-modules' JSON report less what the collection's ignore file for
ansible-test's sanity tests ignores; each ignored report must still come, so
that an ignore that is no longer needed goes.

    validate_modules_ignores.py REPORT IGNORE_FILE
"""

from __future__ import absolute_import, division, print_function
__metaclass__ = type

import json
import sys


def ignores(path):
    found = set()
    with open(path) as lines:
        for line in lines:
            words = line.split('#')[0].split()
            if len(words) == 2 and words[1].startswith('validate-modules:'):
                found.add((words[0], words[1].split(':', 1)[1]))
    return found


def main():
    with open(sys.argv[1]) as report:
        reports = json.load(report)
    ignored = ignores(sys.argv[2])
    seen = set()
    wrong = []
    for path, found in sorted(reports.items()):
        for error in found.get('errors', []) + found.get('warnings', []):
            if (path, error['code']) in ignored:
                seen.add((path, error['code']))
            else:
                wrong.append('%s: %s %s' % (path, error['code'], error['msg']))
        wrong.extend('%s: %s' % (path, trace) for trace in found.get('traces', []) + found.get('warning_traces', []))
    wrong.extend('%s: validate-modules:%s is ignored but not reported' % pair for pair in sorted(ignored - seen))
    if wrong:
        print('\n'.join(wrong))
    return 1 if wrong else 0


if __name__ == '__main__':
    sys.exit(main())
