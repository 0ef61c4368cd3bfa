; Kotlin highlights, written against the node types of the kotlin grammar
; (@tree-sitter-grammars/tree-sitter-kotlin 1.1.0). When several patterns
; capture the same node the earliest one wins, so the specific patterns come
; before the general ones.

[
  (line_comment)
  (block_comment)
] @comment

[
  (string_literal)
  (multiline_string_literal)
  (character_literal)
] @string

(escape_sequence) @string.escape

; An interpolation is code inside a string: it is left uncoloured so the
; string around it splits.
(interpolation) @embedded

[
  (number_literal)
  (float_literal)
] @number

((identifier) @constant.builtin
  (#any-of? @constant.builtin "true" "false" "null"))

[
  (annotation)
  (file_annotation)
] @attribute

(class_declaration
  name: (identifier) @type)

(object_declaration
  name: (identifier) @type)

(type_alias
  type: (identifier) @type)

(user_type
  (identifier) @type)

(enum_entry
  (identifier) @constant)

(function_declaration
  name: (identifier) @function)

(call_expression
  (identifier) @function)

(call_expression
  (navigation_expression
    (identifier) @function .))

(package_header
  (qualified_identifier) @module)

(import
  (qualified_identifier) @module)

[
  (this_expression)
  (super_expression)
] @variable.builtin

(label) @label

[
  (visibility_modifier)
  (inheritance_modifier)
  (member_modifier)
  (function_modifier)
  (property_modifier)
  (parameter_modifier)
  (platform_modifier)
  (class_modifier)
  (variance_modifier)
  (reification_modifier)
] @keyword

[
  "abstract"
  "actual"
  "annotation"
  "as"
  "by"
  "catch"
  "class"
  "companion"
  "const"
  "constructor"
  "crossinline"
  "data"
  "do"
  "dynamic"
  "else"
  "enum"
  "expect"
  "external"
  "final"
  "finally"
  "for"
  "fun"
  "get"
  "if"
  "import"
  "in"
  "infix"
  "init"
  "inline"
  "inner"
  "interface"
  "internal"
  "is"
  "lateinit"
  "noinline"
  "object"
  "open"
  "operator"
  "out"
  "override"
  "package"
  "private"
  "protected"
  "public"
  "return"
  "sealed"
  "set"
  "super"
  "suspend"
  "tailrec"
  "this"
  "throw"
  "try"
  "typealias"
  "val"
  "value"
  "var"
  "vararg"
  "when"
  "where"
  "while"
] @keyword
