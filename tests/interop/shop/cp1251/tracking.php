<?php
// The older site: pages and answers in windows-1251, the list kept in UTF-8.
require __DIR__ . '/../lib/shop.php';

shop_log();
header('Content-Type: application/json; charset=windows-1251');
echo mb_convert_encoding(shop_answer($_GET['id'] ?? ''), 'Windows-1251', 'UTF-8');
