# -*- coding: utf-8 -*-
# Copyright (c) 2026 The pelmora developers
# MIT License (see LICENSE or https://opensource.org/licenses/MIT)
# SPDX-License-Identifier: MIT

"""pelmora.boot.boot_disk_info, carried out on the controller: pelmora-show --scan
on the host through the connection's shell."""

from __future__ import absolute_import, division, print_function
__metaclass__ = type

from ansible_collections.pelmora.boot.plugins.plugin_utils.pelmora import PelmoraAction, scan, scan_findings


class ActionModule(PelmoraAction):

    ARGUMENT_SPEC = dict(pelmora_show=dict(type='path'))

    def carry_out(self, options):
        dummy, data = scan(self, options['pelmora_show'])
        dummy, boot = scan_findings(data)
        return dict(changed=False, boot_disk=boot, disks=data['disks'],
                    drive_map_line=data.get('drive_map_line'), udev_rule=data.get('udev_rule'),
                    udev_rule_reason=data.get('udev_rule_reason'), disks_skipped=data.get('disks_skipped', 0))
