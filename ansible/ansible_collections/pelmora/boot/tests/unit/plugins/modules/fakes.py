# -*- coding: utf-8 -*-
# Copyright (c) 2026 The pelmora developers
# SPDX-License-Identifier: MIT

"""pelmora-show's JSON as the module tests give it to the modules."""

from __future__ import absolute_import, division, print_function
__metaclass__ = type

import json

SHOW = '/opt/pelmora/sbin/pelmora-show'
PELMORA = '/opt/pelmora/sbin/pelmora'

SAMPLE = dict(drive_map_entry=0, device='disk', header_sector=1, sectors_to_write=0, sectors_written_back=63,
              mpt_entries=2, mbft_entries=2, mdt_entries=4, embrl_index=4, embrl_offset=893, embrl_sector=1,
              parm_length=80, code=2, meaning='entry', identity=u'Windows 98 SE', identity_field=u'Windows 98 SE',
              file_name=u'', file_name_terminated=True, file_name_room=38)


class ModuleExit(Exception):
    def __init__(self, failed, result):
        super(ModuleExit, self).__init__(result.get('msg'))
        self.failed = failed
        self.result = result


def exit_json(module, **result):
    raise ModuleExit(False, result)


def fail_json(module, **result):
    raise ModuleExit(True, result)


def shown(state, fields=None, changes=(), exit_code=0, message='', detail='', restart=False):
    """pelmora-show's JSON for a state, with a preview when fields is given."""
    data = dict(state)
    if fields is not None:
        data['preview'] = dict(exit_code=exit_code, message=message, detail=detail, restart=restart,
                               sectors_written=63 if exit_code == 0 else 0, fields=fields, changes=list(changes))
    return json.dumps(data)


SECTORS = b'\x5a' * (63 * 512)


def saving(answer, sectors=SECTORS):
    """An answer to pelmora-show --save FILE that writes the sectors into FILE first."""
    def run(call):
        name = call.args[call.args.index(b'--save') + 1]
        with open(name, 'wb') as saved:
            saved.write(sectors)
        return answer
    return run
