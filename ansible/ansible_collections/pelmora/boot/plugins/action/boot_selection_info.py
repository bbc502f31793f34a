# -*- coding: utf-8 -*-
# Copyright (c) 2026 The pelmora developers
# MIT License (see LICENSE or https://opensource.org/licenses/MIT)
# SPDX-License-Identifier: MIT

"""pelmora.boot.boot_selection_info, carried out on the controller: pelmora-show
on the host through the connection's shell."""

from __future__ import absolute_import, division, print_function
__metaclass__ = type

from ansible_collections.pelmora.boot.plugins.plugin_utils.pelmora import (
    AUTO, AUTO_DRIVE, Failure, PelmoraAction, auto_device, auto_link, check_drive, checked_device, drive_text,
    failure, found_program, locate_text, run_script, scan_result, show_json, state_of)


class ActionModule(PelmoraAction):

    ARGUMENT_SPEC = dict(device=dict(type='path'), chdir=dict(type='path'), saved=dict(type='path'),
                         pelmora_show=dict(type='path'))
    CONSTRAINTS = dict(mutually_exclusive=[['device', 'chdir', 'saved']],
                       required_one_of=[['device', 'chdir', 'saved']])

    def carry_out(self, options):
        device = options['device']
        saved = options['saved']
        checked_device(device)
        if saved is not None and not saved.startswith('/'):
            raise Failure(msg='saved must be an absolute path, not %s' % saved)
        show = options['pelmora_show']
        disk = saved if saved is not None else device
        reading = 'step show in_dir "$cwd" "$show" --json\n'
        if device == AUTO:
            steps = run_script(self, locate_text('show', 'pelmora-show', show) + AUTO_DRIVE + reading)
            show = found_program(steps, 'show', 'pelmora-show')
            data = scan_result(steps['scan'])
            device = disk = auto_device(data)
            if auto_link(steps, data) is None or 'show' not in steps:
                steps = None
        else:
            steps = None
        if steps is None:
            steps = run_script(self, locate_text('show', 'pelmora-show', show) +
                               drive_text(disk, options['chdir']) + reading)
            found_program(steps, 'show', 'pelmora-show')
            check_drive(steps, disk, options['chdir'])
        data = show_json(steps['show'], disk)
        named = {} if device is None else dict(device=device)
        found = failure(data, steps['show'].run(), disk)
        if found is not None:
            raise Failure(**dict(named, **found))
        return dict(named, changed=False, selection=state_of(data, disk))
