# -*- coding: utf-8 -*-
# Copyright (c) 2026 The pelmora developers
# MIT License (see LICENSE or https://opensource.org/licenses/MIT)
# SPDX-License-Identifier: MIT

"""pelmora.boot.restart: ansible.builtin.reboot with the shell alone.

ansible.builtin.reboot asks the setup module for the distribution and the
find module for a restart command given without a path, and both need Python
on the host. Here the distribution comes from /etc/os-release and the command
is looked for with the shell; the rest (the boot time before, the restart, the
wait for a new boot time and the test command) is reboot's own.
"""

from __future__ import absolute_import, division, print_function
__metaclass__ = type

from ansible.errors import AnsibleError
from ansible.module_utils.common.text.converters import to_text
from ansible.module_utils.common.validation import check_type_list, check_type_str
from ansible.plugins.action.reboot import ActionModule as RebootAction
from ansible.utils.display import Display

from ansible_collections.pelmora.boot.plugins.plugin_utils.pelmora import assign

display = Display()

OS_RELEASE = ('for file in /etc/os-release /usr/lib/os-release; do '
              '[ -r "$file" ] && { . "$file"; break; }; done; '
              'echo "@os ${ID:-linux} ${VERSION_ID:-0} ${ID_LIKE:-$ID}"')
SEARCH_PATHS = ['/sbin', '/bin', '/usr/sbin', '/usr/bin', '/usr/local/sbin']


def distribution_of(text):
    """The distribution as reboot names it, from the line the os-release script gives."""
    for line in text.splitlines():
        words = line.strip().split()
        if len(words) >= 3 and words[0] == '@os':
            name = words[1].lower()
            return dict(name=name, version=to_text(words[2].split('.')[0]), family=words[3].lower()
                        if len(words) > 3 else name)
    return dict(name='linux', version='0', family='linux')


class ActionModule(RebootAction):

    def get_distribution(self, task_vars):
        found = self._low_level_execute_command(OS_RELEASE, sudoable=self.DEFAULT_SUDOABLE)
        distribution = distribution_of(found.get('stdout', ''))
        display.debug('%s: distribution: %s' % (self._task.action, distribution))
        return distribution

    def get_shutdown_command(self, task_vars, distribution):
        command = self._task.args.get('reboot_command')
        if command is not None:
            try:
                command = check_type_str(command, allow_conversion=False)
            except TypeError as error:
                raise AnsibleError("Invalid value given for 'reboot_command': %s." % to_text(error))
            program = command.split(' ', 1)[0]
        else:
            program = self._get_value_from_facts('SHUTDOWN_COMMANDS', distribution, 'DEFAULT_SHUTDOWN_COMMAND')
        if program.startswith('/'):
            return program
        try:
            paths = check_type_list(self._task.args.get('search_paths', SEARCH_PATHS))
        except TypeError:
            raise AnsibleError("'search_paths' must be a string or flat list of strings, got %s"
                               % self._task.args.get('search_paths'))
        script = assign('program', program) + ''.join(
            assign('place', path) + '[ -f "$place/$program" ] && [ -x "$place/$program" ] && '
            '{ echo "@found $place/$program"; exit 0; }\n' for path in paths)
        found = self._low_level_execute_command(script, sudoable=self.DEFAULT_SUDOABLE)
        for line in found.get('stdout', '').splitlines():
            if line.strip().startswith('@found '):
                return line.strip()[len('@found '):]
        raise AnsibleError('Unable to find command "%s" in search paths: %s' % (program, paths))
