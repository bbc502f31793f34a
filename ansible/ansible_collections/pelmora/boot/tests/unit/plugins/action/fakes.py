# -*- coding: utf-8 -*-
# Copyright (c) 2026 The pelmora developers
# SPDX-License-Identifier: MIT

"""pelmora-show's JSON as the tests give it to the action plugins."""

from __future__ import absolute_import, division, print_function
__metaclass__ = type

import json

SAMPLE = dict(drive_map_entry=0, device='disk', header_sector=1, sectors_to_write=0, sectors_written_back=63,
              mpt_entries=2, mbft_entries=2, mdt_entries=4, embrl_index=4, embrl_offset=893, embrl_sector=1,
              parm_length=80, code=2, meaning='entry', identity=u'Windows 98 SE', identity_field=u'Windows 98 SE',
              file_name=u'', file_name_terminated=True, file_name_room=38)


def returned(state, device):
    """A state as the plugins return it: the device named, the identity as UTF-8 beside it."""
    out = dict(state, device=device)
    try:
        out['identity_utf8'] = state['identity'].encode('latin-1').decode('utf-8')
    except UnicodeDecodeError:
        out['identity_utf8'] = None
    return out


def shown(state, fields=None, changes=(), exit_code=0, message='', detail='', restart=False):
    """pelmora-show's JSON for a state, with a preview when fields is given."""
    data = dict(state)
    if fields is not None:
        data['preview'] = dict(exit_code=exit_code, message=message, detail=detail, restart=restart,
                               sectors_written=63 if exit_code == 0 else 0, fields=fields, changes=list(changes))
    return json.dumps(data)


SECTORS = b'\x5a' * (63 * 512)
