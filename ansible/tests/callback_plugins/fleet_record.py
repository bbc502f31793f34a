# -*- coding: utf-8 -*-
# Copyright (c) 2026 The pelmora developers
# SPDX-License-Identifier: MIT

"""ansible/tests/fleet's record of a play: each host's counts and every task
result, as JSON in the file FLEET_RECORD names, beside the usual output."""

from __future__ import absolute_import, division, print_function
__metaclass__ = type

import json
import os

from ansible.plugins.callback import CallbackBase

DOCUMENTATION = '''
name: fleet_record
type: aggregate
short_description: Writes the counts and results of a play to the file FLEET_RECORD names
description:
  - For ansible/tests/fleet only.
'''


class CallbackModule(CallbackBase):
    CALLBACK_VERSION = 2.0
    CALLBACK_TYPE = 'aggregate'
    CALLBACK_NAME = 'fleet_record'
    CALLBACK_NEEDS_ENABLED = True

    def __init__(self):
        super(CallbackModule, self).__init__()
        self.results = []

    def _record(self, result, status):
        facts = result._result.get('ansible_facts', {})
        self.results.append(dict(host=result._host.get_name(), task=result._task.get_name(), status=status,
                                 msg=result._result.get('msg'), changed=result._result.get('changed', False),
                                 facts=dict((key, value) for key, value in facts.items() if key.startswith('pelmora_'))))

    def v2_runner_on_ok(self, result):
        self._record(result, 'ok')

    def v2_runner_on_failed(self, result, ignore_errors=False):
        self._record(result, 'failed')

    def v2_runner_item_on_failed(self, result):
        self._record(result, 'failed')

    def v2_runner_on_unreachable(self, result):
        self._record(result, 'unreachable')

    def v2_runner_on_skipped(self, result):
        self._record(result, 'skipped')

    def v2_playbook_on_stats(self, stats):
        counts = dict((host, stats.summarize(host)) for host in sorted(stats.processed))
        with open(os.environ['FLEET_RECORD'], 'w') as record:
            json.dump(dict(stats=counts, results=self.results), record, indent=1, default=str)
