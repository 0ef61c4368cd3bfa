"""The table and hex windows' status lines and the matching summary lines of
`trv --report`, so tests compare the counts one with the other."""

import re

TABLE_STATUS = re.compile(r"^(\d+) 处差异（重要 (\d+) 处）  ·  变更 (\d+) 行  ·  左独有 (\d+) 行  ·  "
                          r"右独有 (\d+) 行.*差异单元格 (\d+) 个")
TABLE_REPORT = re.compile(r"# rows: sections=(\d+) important=(\d+) changed=(\d+) "
                          r"left_only=(\d+) right_only=(\d+) unimportant=\d+; cells: changed=(\d+)")
HEX_STATUS = re.compile(r"^(\d+) 处差异  ·  不同字节 (\d+) 个(?:  ·  左独有 (\d+) 字节)?"
                        r"(?:  ·  右独有 (\d+) 字节)?")
HEX_REPORT = re.compile(r"# sections=(\d+) rows=\d+ changed_bytes=(\d+) left_only_bytes=(\d+) "
                        r"right_only_bytes=(\d+)")
