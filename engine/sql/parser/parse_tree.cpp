/*
 * Copies names, types and sizes out of the parsed nodes into the plain fields beside them, leaving
 * the nodes owned and unchanged.
 */
#include "engine/sql/parser/parse_tree.h"

#include "engine/sql/parser/parse_text.h"
#include "engine/storage/field_types.h"

namespace quarne {

using sql_text::ConstantText;
using sql_text::IsStringConstant;

void TResultField::SetColumnName(const std::string& name) {
    if (name == ColumnName) return;
    ColumnName = name;
    if (Alias.empty() && name != "*") Alias = name;
}

void TCreateField::SetFromToken(uint16_t fieldNumber) {
    if (TypeNode == nullptr) return;
    const TExpToken& node = *TypeNode;
    Name = node.ColumnName;
    FieldNumber = fieldNumber;
    DataType = node.DataType;
    SubType = node.SubType;
    // The node counts a string's terminator; the column does not.
    if (DataType == FieldType::String)
        Size = static_cast<uint8_t>(node.Size > 0 ? node.Size - 1 : 0);
    else if (DataType == FieldType::Bytes || DataType == FieldType::VarBytes)
        Size = static_cast<uint8_t>(node.Size);
    if (DataType == FieldType::Bcd) Scale = node.Scale;
    // A second ParseColumnDefinition call hangs the first node under the new one: for the names A
    // then B the node is B and its left child A, so Name ends as A and NewName as B.
    if (Redefine != 0 && node.Left != nullptr) {
        NewName = node.ColumnName;
        Name = node.Left->ColumnName;
    }
}

void TCreateIndex::SetColumns() {
    Columns.Clear();
    for (const TTokenTreePtr& node : ColumnNodes) {
        // Other kinds would be skipped without a word; ParseIndexColumn refuses them earlier.
        if (node->Kind == ExpNodeKind::Column)
            Columns.Add(node->ColumnName);
        else if (IsStringConstant(*node))
            Columns.Add(ConstantText(*node));
    }
}

}  // namespace quarne
